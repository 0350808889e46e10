// HalvoraService as systemd runs it: started in the foreground beside an
// empty halvora.conf, it writes its dated log and ends cleanly on SIGTERM or
// SIGINT.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "QTK.Clock.h"
#include "QTK.DateTime.h"
#include "TestEnv.h"
#include "TestSupport.h"

extern char** environ;

using namespace std::chrono_literals;
using halvora::test::ReadFileBytes;

namespace {

// Waits at most ATimeout for the child to end; its wait status, or -1.
int WaitForExit(pid_t APid, std::chrono::milliseconds ATimeout) {
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  for (;;) {
    int status = 0;
    if (::waitpid(APid, &status, WNOHANG) == APid) return status;
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace

class HalvoraServiceProgram : public ::testing::TestWithParam<int> {};

TEST_P(HalvoraServiceProgram, ServesAnEmptyConfigurationAndStopsOnSignal) {
  halvora::test::TTempFolder folder;
  const auto program = folder.Path() / "HalvoraService";
  std::filesystem::copy_file(halvora::test::BinFolder() / "HalvoraService", program);
  halvora::test::WriteFileBytes(folder.Path() / "halvora.conf", "{}");
  halvora::test::TScopedEnv env;
  env.Set("HALVORA_DRIVE_ROOT", (folder.Path() / "drives").string());

  const std::string path = program.string();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);

  const auto log = folder.Path() / ("halvora." + qtk::FormatDateTime("yyyymmdd", qtk::Now()) + ".log");
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (text.find("Hittade 0 processer") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    text = ReadFileBytes(log);
  }
  EXPECT_NE(text.find("Antal källor=0"), std::string::npos) << text;
  EXPECT_NE(text.find("Hittade 0 processer"), std::string::npos) << text;

  ASSERT_EQ(::kill(pid, GetParam()), 0);
  const int status = WaitForExit(pid, 6s);
  if (status == -1) {
    ::kill(pid, SIGKILL);
    WaitForExit(pid, 2s);
    FAIL() << "not ended within 6 s of the signal";
  }
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  text = ReadFileBytes(log);
  EXPECT_NE(text.find("Stoppar Halvora Managerthread"), std::string::npos) << text;
  EXPECT_NE(text.find("Halvora har stoppats"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Signals, HalvoraServiceProgram, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& AInfo) { return AInfo.param == SIGTERM ? "SIGTERM" : "SIGINT"; });
