// HalvoraService as systemd runs it: started in the foreground beside an
// empty halvora.conf, it tells systemd when it is ready and when it stops,
// writes its start and stop lines to the debugger output, and ends cleanly
// on SIGTERM or SIGINT.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "ChildProcess.h"
#include "NotifySocket.h"
#include "ServiceProgram.h"
#include "TestEnv.h"
#include "TestSupport.h"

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
