// HalvoraService as systemd runs it: started in the foreground beside an
// empty halvora.conf, it tells systemd when it is ready and when it stops,
// writes its start and stop lines to the debugger output, and ends cleanly
// on SIGTERM or SIGINT. Its debugger output goes only to someone who
// watches, the service programs answer their command line without serving,
// and the books folder is made only where its parent is there.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "NotifySocket.h"
#include "PseudoTerminal.h"
#include "QTK.Clock.h"
#include "QTK.DateTime.h"
#include "ServiceProgram.h"
#include "TestEnv.h"
#include "TestSupport.h"
#include "version/Version.h"

using namespace std::chrono_literals;
using halvora::test::ReadFileBytes;
using halvora::test::TChildProcess;
namespace fs = std::filesystem;

class HalvoraServiceProgram : public ::testing::TestWithParam<int> {};

TEST_P(HalvoraServiceProgram, NotifiesSystemdAndLogsItsStartAndStop) {
  halvora::test::TTempFolder folder;
  const fs::path program = halvora::test::InstallProgram(folder.Path(), "HalvoraService");
  halvora::test::WriteFileBytes(folder.Path() / "halvora.conf", "{}");
  halvora::test::TScopedEnv env;
  env.Set("HALVORA_DRIVE_ROOT", (folder.Path() / "drives").string());
  env.Set("HALVORA_DEBUG_OUTPUT", "1");
  halvora::test::TNotifySocket notify;
  const std::string output = folder / "debug-output";

  TChildProcess service(program.string(), {}, output);
  EXPECT_EQ(notify.Receive(10s), "READY=1");
  // Ready means started: the manager has read the configuration.
  EXPECT_TRUE(halvora::test::WaitUntil([&] { return ReadFileBytes(output).find("Hittade 0 processer") != std::string::npos; }, 10s));
  const std::string started = ReadFileBytes(output);
  EXPECT_TRUE(halvora::test::InOrder(started, {"SEPARATOR ] ----", "- Service Started", "INFO      ] Startar Halvora",
                                "Antal källor=0"}))
      << started;

  service.Signal(GetParam());
  EXPECT_EQ(notify.Receive(5s), "STOPPING=1");
  const int status = service.WaitForExit(6s);
  ASSERT_NE(status, -1) << "not ended within 6 s of the signal";
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string text = ReadFileBytes(output);
  EXPECT_TRUE(halvora::test::InOrder(text, {"+Enter method Stoppar Halvora of class THVService",
                             "Stoppar Halvora Managerthread", "Halvora har stoppats"}))
      << text;
  EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Signals, HalvoraServiceProgram, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& AInfo) { return AInfo.param == SIGTERM ? "SIGTERM" : "SIGINT"; });

// ---------------------------------------------------------------------------
// The debugger output reaches standard error only while someone watches:
// on a terminal, or where HALVORA_DEBUG_OUTPUT asks for it. Under systemd,
// whose standard error is no terminal, the journal gets none of its lines.

namespace {

struct TWatchCase {
  const char* Name;
  bool Terminal;       // standard error a terminal, else a file
  const char* Asked;   // HALVORA_DEBUG_OUTPUT; "" as if unset
  bool Written;
};

void PrintTo(const TWatchCase& ACase, std::ostream* AStream) { *AStream << ACase.Name; }

const TWatchCase WatchCases[] = {
    {"AFileUnasked", false, "", false},
    {"AFileAsked", false, "1", true},
    {"ATerminalUnasked", true, "", true},
    {"ATerminalRefused", true, "0", false},
};

class HalvoraServiceDebugOutput : public ::testing::TestWithParam<TWatchCase> {};

}  // namespace

TEST_P(HalvoraServiceDebugOutput, IsWrittenOnlyWhileSomeoneWatches) {
  const TWatchCase& c = GetParam();
  halvora::test::TTempFolder folder;
  const fs::path program = halvora::test::InstallProgram(folder.Path(), "HalvoraService");
  halvora::test::WriteFileBytes(folder.Path() / "halvora.conf", "{}");
  halvora::test::TScopedEnv env;
  env.Set("HALVORA_DRIVE_ROOT", (folder.Path() / "drives").string());
  env.Set("HALVORA_DEBUG_OUTPUT", c.Asked);
  halvora::test::TNotifySocket notify;
  std::unique_ptr<halvora::test::TPseudoTerminal> terminal;
  if (c.Terminal) terminal = std::make_unique<halvora::test::TPseudoTerminal>();
  const std::string file = folder / "standard-error";
  const auto output = [&] { return terminal ? terminal->Read() : ReadFileBytes(file); };

  TChildProcess service(program.string(), {}, terminal ? terminal->SlavePath() : file);
  ASSERT_EQ(notify.Receive(10s), "READY=1");
  const std::string log = (folder.Path() / ("halvora." + qtk::FormatDateTime("yyyymmdd", qtk::Now()) + ".log")).string();
  ASSERT_TRUE(halvora::test::WaitUntil([&] { return ReadFileBytes(log).find("Hittade 0 processer") != std::string::npos; }, 10s));
  // What the terminal shows comes while the service runs.
  if (c.Written) {
    EXPECT_TRUE(halvora::test::WaitUntil([&] { return output().find("Hittade 0 processer") != std::string::npos; }, 5s));
  }
  service.Signal(SIGTERM);
  const int status = service.WaitForExit(6s);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const std::string written = output();
  EXPECT_EQ(written.find("Startar Halvora") != std::string::npos, c.Written) << written;
  if (!c.Written) {
    EXPECT_EQ(written, "");
  }
  EXPECT_NE(ReadFileBytes(log).find("Halvora har stoppats"), std::string::npos) << "the file log keeps every line";
}

INSTANTIATE_TEST_SUITE_P(Watchers, HalvoraServiceDebugOutput, ::testing::ValuesIn(WatchCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// ---------------------------------------------------------------------------
// The command line of both service programs, as an administrator tries it.

class ServiceProgramArguments : public ::testing::TestWithParam<const char*> {};

TEST_P(ServiceProgramArguments, HelpVersionAndAMistypedWordStartNothing) {
  halvora::test::TTempFolder folder;
  const fs::path program = halvora::test::InstallProgram(folder.Path(), GetParam());
  halvora::test::WriteFileBytes(folder.Path() / "halvora.conf", "{}");
  halvora::test::TScopedEnv env;
  env.Set("HALVORA_DRIVE_ROOT", (folder.Path() / "drives").string());
  env.Set("HALVORA_SYSTEMD_DIR", (folder.Path() / "systemd").string());
  const std::string name = GetParam();
  std::string output;

  EXPECT_EQ(halvora::test::RunToEnd(program, {"--version"}, output), 0);
  EXPECT_EQ(output, name + " " + platform::ProgramVersion() + "\n");
  EXPECT_EQ(halvora::test::RunToEnd(program, {"--help"}, output), 0);
  EXPECT_TRUE(output.starts_with("Usage: " + name + " [install | uninstall] [silent]\n")) << output;
  EXPECT_EQ(halvora::test::RunToEnd(program, {"--instal"}, output), 2);
  EXPECT_TRUE(output.starts_with(name + ": unknown argument \"--instal\"\nUsage: ")) << output;

  // None of them served or installed: no log, no unit.
  EXPECT_EQ(halvora::test::FolderNames(folder.Path()), (std::vector<std::string>{name, "halvora.conf"}));
}

INSTANTIATE_TEST_SUITE_P(Programs, ServiceProgramArguments,
                         ::testing::Values("HalvoraService", "HalvoraVarminaService"),
                         [](const auto& AInfo) { return std::string(AInfo.param); });

// ---------------------------------------------------------------------------
// A books folder on a share that is not mounted: the source makes the books
// folder only where its parent is there, never the share's folders beneath
// an empty mount point.

TEST(HalvoraServiceBooksFolder, IsNotMadeWhereItsParentIsMissing) {
  halvora::test::TTempFolder folder;
  const fs::path program = halvora::test::InstallProgram(folder.Path(), "HalvoraService");
  const fs::path mount = folder.Path() / "mnt/share";
  fs::create_directories(mount);
  const std::string books = (mount / "halvora/KVBBooks").string();
  halvora::test::WriteFileBytes(folder.Path() / "halvora.conf", R"({"Paths": {"Books Folder": ")" + books + R"("},
    "Sources": {"S1": {"Active": true, "Type": "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}"}}})");
  halvora::test::TScopedEnv env;
  env.Set("HALVORA_DRIVE_ROOT", (folder.Path() / "drives").string());
  halvora::test::TNotifySocket notify;
  TChildProcess service(program.string(), {}, folder / "standard-error");
  ASSERT_EQ(notify.Receive(10s), "READY=1");
  const std::string log = (folder.Path() / ("halvora." + qtk::FormatDateTime("yyyymmdd", qtk::Now()) + ".log")).string();
  EXPECT_TRUE(halvora::test::WaitUntil([&] {
    return ReadFileBytes(log).find("Producer: Book Source Folder doesn't exist: " + books + " (S1)") != std::string::npos;
  }, 10s)) << ReadFileBytes(log);
  service.Signal(SIGTERM);
  EXPECT_EQ(notify.Receive(5s), "STOPPING=1");
  EXPECT_NE(service.WaitForExit(6s), -1);
  EXPECT_TRUE(fs::is_empty(mount)) << "the share's folders were made beneath its mount point";

  // Once the share's folder is there, the books folder is made in it.
  fs::create_directories(mount / "halvora");
  TChildProcess again(program.string(), {}, folder / "standard-error");
  ASSERT_EQ(notify.Receive(10s), "READY=1");
  EXPECT_TRUE(halvora::test::WaitUntil([&] { return fs::is_directory(books); }, 10s));
  again.Signal(SIGTERM);
  EXPECT_NE(again.WaitForExit(6s), -1);
}
