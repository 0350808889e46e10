// HalvoraVarminaService as systemd runs it: a copy of the program beside its
// halvora.conf, a download folder and a books folder in a temporary drive
// root. It moves each downloaded book into the books folder, the image
// before the RMF, keeps a book whose RMF is already there, goes on moving
// while it is paused, and ends cleanly on SIGTERM.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BookRMF.h"
#include "ChildProcess.h"
#include "NotifySocket.h"
#include "ServiceProgram.h"
#include "TestEnv.h"
#include "TestSupport.h"

using namespace std::chrono_literals;
using halvora::test::ReadFileBytes;
using halvora::test::TBookRMF;
using halvora::test::TChildProcess;
using halvora::test::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

using TNames = std::vector<std::string>;

// The names that arrive in a folder (created or moved in), in the order in
// which the kernel reports them.
class TArrivals {
 public:
  explicit TArrivals(const fs::path& AFolder) : FFd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (FFd < 0 || ::inotify_add_watch(FFd, AFolder.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
      throw std::runtime_error("cannot watch " + AFolder.string());
  }
  ~TArrivals() { ::close(FFd); }
  TArrivals(const TArrivals&) = delete;
  TArrivals& operator=(const TArrivals&) = delete;

  // Waits at most ATimeout for AName to arrive; whether it has.
  bool WaitFor(const std::string& AName, std::chrono::milliseconds ATimeout) {
    const auto deadline = std::chrono::steady_clock::now() + ATimeout;
    for (;;) {
      Read();
      if (std::find(FNames.begin(), FNames.end(), AName) != FNames.end()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      pollfd fd{FFd, POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left.count()));
    }
  }
  const TNames& Names() const { return FNames; }

 private:
  void Read() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(FFd, buffer, sizeof buffer);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0) FNames.emplace_back(event->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  int FFd;
  TNames FNames;
};

}  // namespace

class HalvoraVarminaServiceRun : public ::testing::Test {
 protected:
  void SetUp() override {
    FEnv.Set("HALVORA_DRIVE_ROOT", (FTemp.Path() / "drives").string());
    FEnv.Set("HALVORA_SYSTEMD_DIR", (FTemp.Path() / "systemd").string());
    FEnv.Set("HALVORA_REGISTRY_ROOT", (FTemp.Path() / "hklm").string());
    // The defaults of the folders never point at the real user's.
    FEnv.Set("HOME", (FTemp.Path() / "home").string());
    FEnv.Set("XDG_CONFIG_HOME", (FTemp.Path() / "home/.config").string());
    // The test reads the service's lines from its debugger output.
    FEnv.Set("HALVORA_DEBUG_OUTPUT", "1");
    fs::create_directories(FDownload);
    fs::create_directories(FBooks);
    FProgram = halvora::test::InstallProgram(FTemp.Path() / "Halvora Varmina", "HalvoraVarminaService");
    nlohmann::ordered_json config;
    config["Paths"] = {{"Download Folder", FDownload.string()}, {"Books Folder", "C:\\KVBBooks"}};
    WriteFileBytes(FProgram.parent_path() / "halvora.conf", config.dump(2));
  }

  void Start() {
    FService = std::make_unique<TChildProcess>(FProgram.string(), std::vector<std::string>{}, FOutput.string());
    ASSERT_EQ(FNotify.Receive(10s), "READY=1") << Output();
  }

  // SIGTERM: the program tells systemd it stops and ends with 0 within 6 s.
  void Stop() {
    FService->Signal(SIGTERM);
    EXPECT_EQ(FNotify.Receive(5s), "STOPPING=1");
    const int status = FService->WaitForExit(6s);
    ASSERT_NE(status, -1) << "not ended within 6 s of SIGTERM";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }

  std::string Output() const { return ReadFileBytes(FOutput); }
  bool WaitForOutput(const std::string& AText, std::chrono::milliseconds ATimeout) const {
    return halvora::test::WaitUntil([&] { return Output().find(AText) != std::string::npos; }, ATimeout);
  }
  static TNames Names(const fs::path& AFolder) {
    TNames names;
    for (const auto& entry : fs::directory_iterator(AFolder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  halvora::test::TTempFolder FTemp;
  const fs::path FDownload = FTemp.Path() / "home/Hämtade filer";
  const fs::path FBooks = FTemp.Path() / "drives/c/KVBBooks";
  const fs::path FOutput = FTemp.Path() / "debug-output";
  halvora::test::TScopedEnv FEnv;
  halvora::test::TNotifySocket FNotify;
  fs::path FProgram;
  std::unique_ptr<TChildProcess> FService;
};

TEST_F(HalvoraVarminaServiceRun, DeliversABookImageFirstAndKeepsASecondCopy) {
  WriteFileBytes(FDownload / "C12345.iso", "the first image");
  const std::string first = TBookRMF("C12345"), second = TBookRMF("C12345").Copies(2);
  WriteFileBytes(FDownload / "C12345.rmf", first);
  TArrivals arrivals(FBooks);
  ASSERT_NO_FATAL_FAILURE(Start());

  ASSERT_TRUE(arrivals.WaitFor("C12345.rmf", 30s)) << Output();
  EXPECT_EQ(arrivals.Names(), (TNames{"C12345.iso", "C12345.rmf"}));
  EXPECT_EQ(ReadFileBytes(FBooks / "C12345.iso"), "the first image");
  EXPECT_TRUE(Names(FDownload).empty());

  // The same book again, in a later cycle: nothing in the books folder is
  // replaced, and the copy waits in the download folder. The copy comes
  // only once the cycle that moved the first one has ended; during it, an
  // RMF back in the download folder would look like one the move left.
  ASSERT_TRUE(halvora::test::WaitUntil([&] {
    const std::string text = Output();
    const size_t moved = text.find("Moving RMF file");
    return moved != std::string::npos && text.find("-Exit method doMoveFiles", moved) != std::string::npos;
  }, 30s)) << Output();
  WriteFileBytes(FDownload / "C12345.iso", "the second image");
  WriteFileBytes(FDownload / "C12345.rmf", second);
  ASSERT_TRUE(WaitForOutput("RMF file already exists in destination", 30s)) << Output();
  EXPECT_EQ(Names(FDownload), (TNames{"C12345.iso", "C12345.rmf"}));
  EXPECT_EQ(ReadFileBytes(FBooks / "C12345.iso"), "the first image");
  EXPECT_EQ(ReadFileBytes(FBooks / "C12345.rmf"), first);

  ASSERT_NO_FATAL_FAILURE(Stop());
  EXPECT_EQ(ReadFileBytes(FDownload / "C12345.iso"), "the second image");
  const std::string text = Output();
  EXPECT_TRUE(halvora::test::InOrder(
      text, {"SEPARATOR ] ----", "- Service Started", "INFO      ] Startar Halvora Varmina",
             "Using download folder " + FDownload.string(), "Using books folder " + FBooks.string(),
             "Moving RMF file =" + (FDownload / "C12345.rmf").string(), "Exception Class: EAssertionFailed - Error moving file (RMF file already exists",
             "+Enter method Stoppar Halvora Varmina of class THVVarminaService\n", "Stoppar Halvora Varmina\n",
             "-Exit method Stoppar Halvora Varmina of class THVVarminaService - Halvora har stoppats\n"}))
      << text;
}

TEST_F(HalvoraVarminaServiceRun, APausedServiceGoesOnMovingBooks) {
  ASSERT_NO_FATAL_FAILURE(Start());
  TArrivals arrivals(FBooks);
  FService->Signal(SIGTSTP);
  ASSERT_EQ(FNotify.Receive(5s), "STATUS=Paused");
  WriteFileBytes(FDownload / "D1.iso", "image");
  WriteFileBytes(FDownload / "D1.rmf", TBookRMF("D1"));
  ASSERT_TRUE(arrivals.WaitFor("D1.rmf", 30s)) << Output();
  EXPECT_EQ(arrivals.Names(), (TNames{"D1.iso", "D1.rmf"}));

  FService->Signal(SIGCONT);
  EXPECT_EQ(FNotify.Receive(5s), "STATUS=Running");
  ASSERT_NO_FATAL_FAILURE(Stop());
}
