// HalvoraService as systemd runs it: started in the foreground beside an
// empty halvora.conf, it writes its dated log and ends cleanly on SIGTERM or
// SIGINT.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "ChildProcess.h"
#include "QTK.Clock.h"
#include "QTK.DateTime.h"
#include "TestEnv.h"
#include "TestSupport.h"

using namespace std::chrono_literals;
using halvora::test::ReadFileBytes;
using halvora::test::WaitUntil;

class HalvoraServiceProgram : public ::testing::TestWithParam<int> {};

TEST_P(HalvoraServiceProgram, ServesAnEmptyConfigurationAndStopsOnSignal) {
  halvora::test::TTempFolder folder;
  const auto program = folder.Path() / "HalvoraService";
  std::filesystem::copy_file(halvora::test::BinFolder() / "HalvoraService", program);
  halvora::test::WriteFileBytes(folder.Path() / "halvora.conf", "{}");
  halvora::test::TScopedEnv env;
  env.Set("HALVORA_DRIVE_ROOT", (folder.Path() / "drives").string());
  // Killed by its destructor should the test leave early.
  halvora::test::TChildProcess service(program.string(), {});

  const auto log = folder.Path() / ("halvora." + qtk::FormatDateTime("yyyymmdd", qtk::Now()) + ".log");
  WaitUntil([&] { return ReadFileBytes(log).find("Hittade 0 processer") != std::string::npos; }, 10s);
  std::string text = ReadFileBytes(log);
  EXPECT_NE(text.find("Antal källor=0"), std::string::npos) << text;
  EXPECT_NE(text.find("Hittade 0 processer"), std::string::npos) << text;

  ASSERT_TRUE(service.Running());
  service.Signal(GetParam());
  const int status = service.WaitForExit(6s);
  ASSERT_NE(status, -1) << "not ended within 6 s of the signal";
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  text = ReadFileBytes(log);
  EXPECT_NE(text.find("Stoppar Halvora Managerthread"), std::string::npos) << text;
  EXPECT_NE(text.find("Halvora har stoppats"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Signals, HalvoraServiceProgram, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& AInfo) { return AInfo.param == SIGTERM ? "SIGTERM" : "SIGINT"; });
