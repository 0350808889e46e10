// HalvoraService as systemd runs and installs it: started in the foreground
// beside an empty halvora.conf, it tells systemd when it is ready and when it
// stops, writes its start and stop lines to the debugger output, and ends
// cleanly on SIGTERM or SIGINT; INSTALL writes a unit that systemd accepts,
// and UNINSTALL removes it again.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "ChildProcess.h"
#include "NotifySocket.h"
#include "TestEnv.h"
#include "TestSupport.h"

using namespace std::chrono_literals;
using halvora::test::ReadFileBytes;
using halvora::test::TChildProcess;
namespace fs = std::filesystem;

namespace {

// The program copied into AFolder, as an installation has it.
fs::path InstallProgram(const fs::path& AFolder) {
  fs::create_directories(AFolder);
  const fs::path program = AFolder / "HalvoraService";
  fs::copy_file(halvora::test::BinFolder() / "HalvoraService", program);
  return program;
}

// Whether AText holds the texts in this order.
bool InOrder(const std::string& AText, std::initializer_list<const char*> ATexts) {
  size_t at = 0;
  for (const char* text : ATexts) {
    at = AText.find(text, at);
    if (at == std::string::npos) return false;
  }
  return true;
}

}  // namespace

class HalvoraServiceProgram : public ::testing::TestWithParam<int> {};

TEST_P(HalvoraServiceProgram, NotifiesSystemdAndLogsItsStartAndStop) {
  halvora::test::TTempFolder folder;
  const fs::path program = InstallProgram(folder.Path());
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
  EXPECT_TRUE(InOrder(started, {"SEPARATOR ] ----", "- Service Started", "INFO      ] Startar Halvora",
                                "Antal källor=0"}))
      << started;

  service.Signal(GetParam());
  EXPECT_EQ(notify.Receive(5s), "STOPPING=1");
  const int status = service.WaitForExit(6s);
  ASSERT_NE(status, -1) << "not ended within 6 s of the signal";
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string text = ReadFileBytes(output);
  EXPECT_TRUE(InOrder(text, {"+Enter method Stoppar Halvora of class THVService",
                             "Stoppar Halvora Managerthread", "Halvora har stoppats"}))
      << text;
  EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Signals, HalvoraServiceProgram, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& AInfo) { return AInfo.param == SIGTERM ? "SIGTERM" : "SIGINT"; });

namespace {

std::string FindOnPath(const std::string& AName) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':'))
    if (!folder.empty() && ::access((folder + "/" + AName).c_str(), X_OK) == 0) return folder + "/" + AName;
  return "";
}

// systemd-analyze verify on AUnit: its exit status and its output in AOutput.
int Verify(const std::string& AAnalyze, const fs::path& AUnit, std::string& AOutput) {
  const std::string outputFile = AUnit.string() + ".verify";
  fs::remove(outputFile);
  TChildProcess verify(AAnalyze, {"verify", AUnit.string()}, outputFile);
  const int status = verify.WaitForExit(60s);
  AOutput = ReadFileBytes(outputFile);
  fs::remove(outputFile);
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

class HalvoraServiceInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    FEnv.Set("HALVORA_SYSTEMD_DIR", FSystemd.string());
    FEnv.Set("HALVORA_REGISTRY_ROOT", FTemp / "hklm");
    // A folder with a blank and a "%", which ExecStart= must quote.
    FProgram = InstallProgram(FTemp.Path() / "Halvora 4 (100%)");
  }

  int Run(const std::vector<std::string>& AArguments, std::string& AOutput) {
    const std::string outputFile = FTemp / "output";
    fs::remove(outputFile);
    TChildProcess program(FProgram.string(), AArguments, outputFile);
    const int status = program.WaitForExit(10s);
    AOutput = ReadFileBytes(outputFile);
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  halvora::test::TTempFolder FTemp;
  const fs::path FSystemd = FTemp.Path() / "systemd";
  const fs::path FUnit = FSystemd / "HVService.service";
  halvora::test::TScopedEnv FEnv;
  fs::path FProgram;
};

TEST_F(HalvoraServiceInstall, InstallWritesTheUnitAndUninstallRemovesIt) {
  std::string output;
  ASSERT_EQ(Run({"/INSTALL", "SILENT"}, output), 0) << output;
  // Only the logger's closing line, on the debugger output.
  EXPECT_EQ(output.find("installed"), std::string::npos) << output;
  const std::string unit = ReadFileBytes(FUnit);
  EXPECT_NE(unit.find("Description=Halvora Service\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("ExecStart=\"" + FTemp.Path().string() + "/Halvora 4 (100%%)/HalvoraService\"\n"),
            std::string::npos)
      << unit;
  EXPECT_EQ(fs::read_symlink(FSystemd / "multi-user.target.wants/HVService.service"), FUnit);
  EXPECT_EQ(ReadFileBytes(FSystemd / "HVService.service.d/description.conf"),
            "[Unit]\nDescription=Halvoras funktioner för att producera talböcker från KVB\n");

  ASSERT_EQ(Run({"uninstall"}, output), 0) << output;
  EXPECT_NE(output.find("HVService"), std::string::npos) << "no confirmation: " << output;
  EXPECT_FALSE(fs::exists(FUnit));
  EXPECT_FALSE(fs::exists(fs::symlink_status(FSystemd / "multi-user.target.wants/HVService.service")));
  EXPECT_FALSE(fs::exists(FSystemd / "HVService.service.d"));
}

TEST_F(HalvoraServiceInstall, SystemdAcceptsTheUnit) {
  std::string output;
  ASSERT_EQ(Run({"install", "silent"}, output), 0) << output;
  const std::string analyze = FindOnPath("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is missing (scripts/setup.sh installs the package systemd)";
  // A unit known to be sound first: where even that fails, systemd-analyze
  // cannot work on this machine, which says nothing about ours.
  const fs::path probe = FTemp.Path() / "probe/halvora-probe.service";
  halvora::test::WriteFileBytes(probe, "[Unit]\nDescription=Probe\n\n[Service]\nExecStart=/bin/true\n");
  std::string verified;
  if (Verify(analyze, probe, verified) != 0)
    GTEST_SKIP() << "systemd-analyze cannot verify units on this machine, so the unit is not verified: " << verified;
  EXPECT_EQ(Verify(analyze, FUnit, verified), 0) << verified;
  // Unknown or malformed settings are only warned about; the drop-in is read too.
  EXPECT_EQ(verified.find("HVService"), std::string::npos) << verified;
}
