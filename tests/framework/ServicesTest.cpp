// The service description: the registry value and its systemd drop-in, and
// who may write them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "QTK.Services.h"
#include "TestEnv.h"
#include "TestSupport.h"

using namespace qtk;
using halvora::test::ReadFileBytes;
using halvora::test::TScopedEnv;
using halvora::test::TTempFolder;
using halvora::test::WriteFileBytes;
namespace fs = std::filesystem;

class ServiceDescriptionTest : public ::testing::Test {
 protected:
  halvora::test::TRegistryFolders FFolders;
  TTempFolder& FTmp = FFolders.Tmp;
  TScopedEnv& FEnv = FFolders.Env;
};

TEST_F(ServiceDescriptionTest, WritesTheValueAndTheSystemdDropIn) {
  ASSERT_TRUE(SetServiceDescription("HVService", "Halvora produktionstjänst"));
  EXPECT_EQ(ReadFileBytes(FTmp / "systemd/HVService.service.d/description.conf"),
            "[Unit]\nDescription=Halvora produktionstjänst\n");
  EXPECT_NE(ReadFileBytes(FTmp / "hklm/SYSTEM/CurrentControlSet/Services/HVService/.values")
                .find("\"Description\"=\"Halvora produktionstjänst\""),
            std::string::npos);
}

TEST_F(ServiceDescriptionTest, FalseAndNothingWrittenWhereTheKeyCannotBeWritten) {
  WriteFileBytes(FTmp / "not-a-folder", "");
  FEnv.Set("HALVORA_REGISTRY_ROOT", FTmp / "not-a-folder/hklm");
  EXPECT_FALSE(SetServiceDescription("HVService", "x"));
  EXPECT_FALSE(fs::exists(FTmp / "systemd"));
}

TEST_F(ServiceDescriptionTest, FalseForAnOrdinaryUser) {
  if (::geteuid() != 0) {
    fs::create_directories(FTmp / "hklm");
    fs::permissions(FTmp / "hklm", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(SetServiceDescription("HVService", "x"));
  } else {
    // The machine hive belongs to root; an ordinary user may not write it.
    fs::create_directories(FTmp / "hklm");
    fs::permissions(FTmp / "hklm", fs::perms::all, fs::perm_options::remove);
    fs::permissions(FTmp / "hklm", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(FTmp.Path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      ::_exit(SetServiceDescription("HVService", "x") ? 1 : 0);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the description was written without root";
  }
  EXPECT_FALSE(fs::exists(FTmp / "systemd/HVService.service.d"));
}
