// Both service programs as an administrator installs them: INSTALL writes a
// unit, its enabling link and its description drop-in that systemd
// accepts, and UNINSTALL removes them again. Whatever folder the program
// lies in, the unit runs exactly that program, or none is installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "ServiceProgram.h"
#include "TestEnv.h"
#include "TestSupport.h"

using halvora::test::ReadFileBytes;
namespace fs = std::filesystem;

namespace {

struct TInstalledService {
  const char* Program;
  const char* ServiceName;
  const char* DisplayName;
  const char* Description;
  // "Setting=word": words that the unit's setting must hold for the
  // service's work. HalvoraService reaches the Rimage server over the
  // network, takes leases on users' images, writes and deletes users' files
  // (also in sticky folders), looks for other users' open files in /proc,
  // shares /tmp with the device software and keeps the default work folders
  // in a state folder of its own; the add-on's service moves as the download
  // folder's owner.
  std::vector<std::string> Needs;
};

const TInstalledService Services[] = {
    {"HalvoraService", "HVService", "Halvora Service", "Halvoras funktioner för att producera talböcker från KVB",
     {"RestrictAddressFamilies=AF_UNIX", "RestrictAddressFamilies=AF_INET", "RestrictAddressFamilies=AF_INET6",
      "CapabilityBoundingSet=CAP_LEASE", "CapabilityBoundingSet=CAP_DAC_OVERRIDE", "CapabilityBoundingSet=CAP_FOWNER",
      "CapabilityBoundingSet=CAP_SYS_PTRACE", "PrivateTmp=no", "StateDirectory=halvora/work"}},
    {"HalvoraVarminaService", "HVVarminaService", "Halvora Varmina Service", "Flyttar Varminafiler till Halvoramappen",
     {"RestrictAddressFamilies=AF_UNIX", "CapabilityBoundingSet=CAP_DAC_OVERRIDE", "CapabilityBoundingSet=CAP_SETUID",
      "CapabilityBoundingSet=CAP_SETGID"}},
};

// The words of the unit's last line "ASetting=...", unquoted.
std::vector<std::string> SettingWords(const std::string& AUnit, const std::string& ASetting) {
  std::istringstream lines(AUnit);
  std::string line;
  std::string value;
  while (std::getline(lines, line))
    if (line.starts_with(ASetting + "=")) value = line.substr(ASetting.size() + 1);
  std::vector<std::string> words;
  std::istringstream in(value);
  std::string word;
  while (in >> std::quoted(word)) words.push_back(word);
  return words;
}

// Named by its program in the test's name and messages.
void PrintTo(const TInstalledService& AService, std::ostream* AStream) { *AStream << AService.Program; }

// systemd-analyze, when it can verify units on this machine; else "", with
// the reason in AWhyNot. A unit known to be sound is verified first: where
// even that fails, systemd-analyze cannot work here, which says nothing
// about ours.
std::string UsableSystemdAnalyze(const fs::path& AScratch, std::string& AWhyNot) {
  const std::string analyze = halvora::test::SystemdAnalyze();
  if (analyze.empty()) {
    AWhyNot = "systemd-analyze is missing (scripts/setup.sh installs the package systemd)";
    return "";
  }
  const fs::path probe = AScratch / "probe/halvora-probe.service";
  halvora::test::WriteFileBytes(probe, "[Unit]\nDescription=Probe\n\n[Service]\nExecStart=/bin/true\n");
  std::string verified;
  if (halvora::test::VerifyUnit(analyze, probe, verified) == 0) return analyze;
  AWhyNot = "systemd-analyze cannot verify units on this machine, so the unit is not verified: " + verified;
  return "";
}

}  // namespace

class ServiceInstall : public ::testing::TestWithParam<TInstalledService> {
 protected:
  void SetUp() override {
    FEnv.Set("HALVORA_SYSTEMD_DIR", FSystemd.string());
    FEnv.Set("HALVORA_REGISTRY_ROOT", FTemp / "hklm");
    // A folder with a blank and a "%", which ExecStart= must quote.
    FProgram = halvora::test::InstallProgram(FTemp.Path() / "Halvora 4 (100%)", GetParam().Program);
  }

  int Run(const std::vector<std::string>& AArguments, std::string& AOutput) {
    return halvora::test::RunToEnd(FProgram, AArguments, AOutput);
  }
  fs::path Unit() const { return FSystemd / (std::string(GetParam().ServiceName) + ".service"); }
  fs::path WantsLink() const {
    return FSystemd / "multi-user.target.wants" / (std::string(GetParam().ServiceName) + ".service");
  }

  halvora::test::TTempFolder FTemp;
  const fs::path FSystemd = FTemp.Path() / "systemd";
  halvora::test::TScopedEnv FEnv;
  fs::path FProgram;
};

TEST_P(ServiceInstall, InstallWritesTheUnitAndUninstallRemovesIt) {
  const TInstalledService& s = GetParam();
  std::string output;
  ASSERT_EQ(Run({"/INSTALL", "SILENT"}, output), 0) << output;
  // Only the logger's closing line, on the debugger output.
  EXPECT_EQ(output.find("installed"), std::string::npos) << output;
  const std::string unit = ReadFileBytes(Unit());
  EXPECT_NE(unit.find(std::string("Description=") + s.DisplayName + "\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("ExecStart=:\"" + FTemp.Path().string() + "/Halvora 4 (100%%)/" + s.Program + "\"\n"),
            std::string::npos)
      << unit;
  EXPECT_EQ(fs::read_symlink(WantsLink()), Unit());
  // "systemctl status" shows the display name, then the description.
  EXPECT_EQ(ReadFileBytes(Unit().string() + ".d/description.conf"),
            std::string("[Unit]\nDescription=") + s.DisplayName + ": " + s.Description + "\n");

  ASSERT_EQ(Run({"uninstall"}, output), 0) << output;
  EXPECT_NE(output.find(s.ServiceName), std::string::npos) << "no confirmation: " << output;
  EXPECT_FALSE(fs::exists(Unit()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(WantsLink())));
  EXPECT_FALSE(fs::exists(Unit().string() + ".d"));
}

TEST_P(ServiceInstall, SystemdAcceptsTheUnitAndRatesItsExposureAtMostFour) {
  std::string output;
  ASSERT_EQ(Run({"install", "silent"}, output), 0) << output;
  std::string whyNot;
  const std::string analyze = UsableSystemdAnalyze(FTemp.Path(), whyNot);
  if (analyze.empty()) GTEST_SKIP() << whyNot;
  std::string verified;
  EXPECT_EQ(halvora::test::VerifyUnit(analyze, Unit(), verified), 0) << verified;
  // Unknown or malformed settings are only warned about; the drop-in is read too.
  EXPECT_EQ(verified.find(GetParam().ServiceName), std::string::npos) << verified;
  std::string rated;
  const double exposure = halvora::test::UnitExposure(analyze, Unit(), rated);
  ASSERT_GE(exposure, 0.0) << "no exposure level in: " << rated;
  EXPECT_LE(exposure, 4.0) << rated;
}

TEST_P(ServiceInstall, TheUnitLeavesTheServiceWhatItsWorkNeeds) {
  std::string output;
  ASSERT_EQ(Run({"install", "silent"}, output), 0) << output;
  const std::string unit = ReadFileBytes(Unit());
  for (const std::string& need : GetParam().Needs) {
    const size_t equals = need.find('=');
    const std::vector<std::string> words = SettingWords(unit, need.substr(0, equals));
    EXPECT_NE(std::find(words.begin(), words.end(), need.substr(equals + 1)), words.end()) << need << "\n" << unit;
  }
  // The log file goes beside the program, in a folder that systemd would
  // otherwise make read-only under /usr or /etc ("%" doubled, as systemd
  // expands specifiers there).
  EXPECT_EQ(SettingWords(unit, "ReadWritePaths"),
            std::vector<std::string>{FTemp.Path().string() + "/Halvora 4 (100%%)"})
      << unit;
}

INSTANTIATE_TEST_SUITE_P(Programs, ServiceInstall, ::testing::ValuesIn(Services),
                         [](const auto& AInfo) { return std::string(AInfo.param.Program); });

namespace {

// The folder that the program is installed in, and what ExecStart= makes of
// it: systemd must run exactly the program there. nullptr: a folder that
// systemd runs no program from, however the path is written.
struct TInstallFolder {
  const char* Case;
  const char* Folder;
  const char* ExecStartFolder;
};

void PrintTo(const TInstallFolder& AFolder, std::ostream* AStream) { *AStream << AFolder.Case; }

const TInstallFolder InstallFolders[] = {
    {"BlanksAndPercent", "Halvora 4 (100%)", "Halvora 4 (100%%)"},
    {"DollarSigns", "Halvora $HOME ${HOME} $$", "Halvora $HOME ${HOME} $$"},
    {"Semicolon", "Halvora ; 4", "Halvora ; 4"},
    {"DoubleQuote", "Halvora \"4\"", nullptr},
    {"Apostrophe", "Halvora's", nullptr},
    {"Backslash", "Halvora\\4", nullptr},
    {"Tab", "Halvora\t4", nullptr},
    {"LineBreak", "Halvora\n4", nullptr},
    {"NotUtf8", "Halvora \xFF", nullptr},
};

}  // namespace

class ServiceInstallFolder : public ::testing::TestWithParam<TInstallFolder> {
 protected:
  void SetUp() override {
    FEnv.Set("HALVORA_SYSTEMD_DIR", FSystemd.string());
    FEnv.Set("HALVORA_REGISTRY_ROOT", FTemp / "hklm");
  }

  halvora::test::TTempFolder FTemp;
  const fs::path FSystemd = FTemp.Path() / "systemd";
  halvora::test::TScopedEnv FEnv;
};

TEST_P(ServiceInstallFolder, ExecStartRunsTheProgramWhereItLiesOrNothingIsInstalled) {
  const TInstallFolder& c = GetParam();
  const fs::path program = halvora::test::InstallProgram(FTemp.Path() / c.Folder, "HalvoraService");
  const fs::path unit = FSystemd / "HVService.service";
  std::string output;
  const int result = halvora::test::RunToEnd(program, {"install", "silent"}, output);
  if (c.ExecStartFolder == nullptr) {
    EXPECT_EQ(result, 1) << output;
    EXPECT_NE(output.find("cannot install the service"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(unit));
    EXPECT_FALSE(fs::exists(fs::symlink_status(FSystemd / "multi-user.target.wants/HVService.service")));
    return;
  }
  ASSERT_EQ(result, 0) << output;
  const std::string text = ReadFileBytes(unit);
  EXPECT_NE(text.find("ExecStart=:\"" + FTemp.Path().string() + "/" + c.ExecStartFolder + "/HalvoraService\"\n"),
            std::string::npos)
      << text;
  // systemd-analyze names the unit when no program lies at the path it
  // reads from ExecStart=.
  std::string whyNot;
  const std::string analyze = UsableSystemdAnalyze(FTemp.Path(), whyNot);
  if (analyze.empty()) GTEST_SKIP() << whyNot;
  std::string verified;
  EXPECT_EQ(halvora::test::VerifyUnit(analyze, unit, verified), 0) << verified;
  EXPECT_EQ(verified.find("HVService"), std::string::npos) << verified;
}

INSTANTIATE_TEST_SUITE_P(Folders, ServiceInstallFolder, ::testing::ValuesIn(InstallFolders),
                         [](const auto& AInfo) { return std::string(AInfo.param.Case); });
