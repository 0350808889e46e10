// The real tray program, copied with its halvora.conf into a temporary
// folder and run without a display: its start, its log file, its entry for
// the next logon, the refusal of a second copy, and its end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "ChildProcess.h"
#include "TestEnv.h"
#include "TestSupport.h"

using namespace halvora::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class KlientProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    FEnv.Set("HOME", FRoot / "home");
    FEnv.Set("XDG_CONFIG_HOME", FRoot / "home/.config");
    // The second copy's line goes to the debugger output, which nobody
    // watches otherwise.
    FEnv.Set("HALVORA_DEBUG_OUTPUT", "1");
    fs::create_directories(FRoot / "download");
    fs::create_directories(FRoot / "books");
    Install(FProgram);
  }
  void TearDown() override {
    for (auto* child : {FFirst.get(), FSecond.get()})
      if (child && child->Running()) {
        EXPECT_EQ(Stop(*child), 0);
      }
  }

  // A copy of the program with a halvora.conf naming the test's folders.
  // The copy has a name of its own, so that tests running side by side (or
  // a tray program of the machine) do not count as its running copy.
  void Install(const fs::path& AFolder) {
    fs::create_directories(AFolder);
    fs::copy_file(BinFolder() / "HalvoraVarminaKlient", AFolder / FName);
    WriteFileBytes(AFolder / "halvora.conf", "{\"Paths\": {\"Download Folder\": \"" + (FRoot / "download").string() +
                                                 "\", \"Books Folder\": \"" + (FRoot / "books").string() + "\"}}");
  }
  std::unique_ptr<TChildProcess> Start(const fs::path& AFolder, const std::string& AOutput) {
    return std::make_unique<TChildProcess>((AFolder / FName).string(), std::vector<std::string>{},
                                           (FRoot / AOutput).string());
  }
  // The exit code after SIGTERM, or -1.
  int Stop(TChildProcess& AChild) {
    AChild.Signal(SIGTERM);
    const int status = AChild.WaitForExit(10s);
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Log(const fs::path& AFolder) const { return ReadFileBytes(AFolder / "Logs/Halvora-varmina.txt"); }
  bool Logged(const fs::path& AFolder, const std::string& AText) const {
    return Log(AFolder).find(AText) != std::string::npos;
  }
  static int Count(const std::string& AText, const std::string& APart) {
    int n = 0;
    for (size_t at = AText.find(APart); at != std::string::npos; at = AText.find(APart, at + 1)) ++n;
    return n;
  }

  TTempFolder FTemp;
  const fs::path FRoot = FTemp.Path();
  const fs::path FProgram = FRoot / "program";
  const std::string FName = "HalvoraVarminaKlient-" + std::to_string(::getpid());
  TScopedEnv FEnv;
  std::unique_ptr<TChildProcess> FFirst, FSecond;
};

}  // namespace

TEST_F(KlientProgram, StartsTheMoverLogsToItsFileAndEntersItselfForTheNextLogon) {
  WriteFileBytes(FRoot / "download/A (1).iso", "image");
  WriteFileBytes(FRoot / "download/A.rmf", "[DDP]\r\n");
  FFirst = Start(FProgram, "first.out");
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(FRoot / "books/A.rmf"); }, 20s)) << ReadFileBytes(FRoot / "first.out");
  EXPECT_EQ(ReadFileBytes(FRoot / "books/A.iso"), "image");

  const std::string log = Log(FProgram);
  EXPECT_TRUE(log.starts_with("\xEF\xBB\xBF")) << "the file target's UTF-8 text";
  const auto separator = log.find("Varmina Started");
  const auto starting = log.find("Startar Halvora Varmina");
  ASSERT_NE(separator, std::string::npos) << log;
  ASSERT_NE(starting, std::string::npos) << log;
  EXPECT_LT(separator, starting);
  EXPECT_NE(log.find(std::string(100, '-')), std::string::npos) << "a separator line";

  const std::string exe = (FProgram / FName).string();
  EXPECT_EQ(ReadFileBytes(FRoot / "home/.config/halvora/registry/Software/Microsoft/Windows/CurrentVersion/Run/.values"),
            "\"Halvora Varmina Klient\"=\"\\\"" + exe + "\\\" \"\n")
      << "the program in quotes and one blank";
  EXPECT_EQ(ReadFileBytes(FRoot / "home/.config/autostart/Halvora Varmina Klient.desktop"),
            "[Desktop Entry]\nType=Application\nName=Halvora Varmina Klient\nExec=" + exe +
                "\nX-GNOME-Autostart-enabled=true\n");

  EXPECT_EQ(Stop(*FFirst), 0) << "the end of the session quits cleanly";
}

TEST_F(KlientProgram, ASecondCopyLogsThatOneRunsAndQuitsWhileTheFirstRunsOn) {
  FFirst = Start(FProgram, "first.out");
  ASSERT_TRUE(WaitUntil([&] { return Logged(FProgram, "Startar Halvora Varmina"); }, 20s))
      << ReadFileBytes(FRoot / "first.out");

  // The same program again: its log file is held by the first copy, so its
  // line reaches the debugger output only.
  FSecond = Start(FProgram, "second.out");
  int status = FSecond->WaitForExit(20s);
  ASSERT_NE(status, -1) << "the second copy did not quit";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(ReadFileBytes(FRoot / "second.out").find("Halvora Varmina Klient körs redan"), std::string::npos)
      << ReadFileBytes(FRoot / "second.out");

  // A copy of the same name in another folder counts as well; it logs to
  // its own file.
  const fs::path other = FRoot / "other";
  Install(other);
  FSecond = Start(other, "other.out");
  status = FSecond->WaitForExit(20s);
  ASSERT_NE(status, -1) << "the copy in another folder did not quit";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(Logged(other, "Halvora Varmina Klient körs redan")) << Log(other);
  EXPECT_FALSE(Logged(other, "Startar Halvora Varmina")) << "no second mover";

  ASSERT_TRUE(FFirst->Running()) << "the first copy runs on";
  EXPECT_EQ(Count(Log(FProgram), "Startar Halvora Varmina"), 1);
  WriteFileBytes(FRoot / "download/B.iso", "image");
  WriteFileBytes(FRoot / "download/B.rmf", "[DDP]\r\n");
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(FRoot / "books/B.rmf"); }, 20s)) << Log(FProgram);
  EXPECT_EQ(Stop(*FFirst), 0);
}
