// The service description: the registry value and its systemd drop-in, and
// who may write them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "QTK.Services.h"
#include "TestEnv.h"
#include "TestProcess.h"
#include "TestSupport.h"

using namespace qtk;
using halvora::test::ReadFileBytes;
using halvora::test::TScopedEnv;
using halvora::test::TTempFolder;
using halvora::test::WriteFileBytes;
namespace fs = std::filesystem;

class ServiceDescriptionTest : public ::testing::Test {
 protected:
  // The fixture's references are bound to FFolders, which is declared first so that it is built
  // before they bind.
  halvora::test::TRegistryFolders FFolders;
  TTempFolder& FTmp = FFolders.Tmp;
  TScopedEnv& FEnv = FFolders.Env;
};

TEST_F(ServiceDescriptionTest, WritesTheValueAndTheSystemdDropIn) {
  ASSERT_TRUE(SetServiceDescription("HVService", "Halvora produktionstjänst"));
  EXPECT_EQ(ReadFileBytes(FTmp / "systemd/HVService.service.d/description.conf"),
            "[Unit]\nDescription=Halvora produktionstjänst\n");
  // find is used instead of equality because the key's .values file may hold other lines.
  EXPECT_NE(ReadFileBytes(FTmp / "hklm/SYSTEM/CurrentControlSet/Services/HVService/.values")
                .find("\"Description\"=\"Halvora produktionstjänst\""),
            std::string::npos);
}

TEST_F(ServiceDescriptionTest, FalseAndNothingWrittenWhereTheKeyCannotBeWritten) {
  WriteFileBytes(FTmp / "not-a-folder", "");
  // The registry root lies beneath a regular file, so the service key cannot be created.
  FEnv.Set("HALVORA_REGISTRY_ROOT", FTmp / "not-a-folder/hklm");
  EXPECT_FALSE(SetServiceDescription("HVService", "x"));
  // The test requires that a failed registry write leaves no systemd drop-in.
  EXPECT_FALSE(fs::exists(FTmp / "systemd"));
}

TEST_F(ServiceDescriptionTest, FalseForAnOrdinaryUser) {
  // The machine hive belongs to root; an ordinary user may not write it.
  fs::create_directories(FTmp / "hklm");
  // Mode 0555 makes hklm read-only for everyone except root.
  fs::permissions(FTmp / "hklm", fs::perms(0555));
  // Others get read and search rights on the temp folder so that the ordinary user can reach hklm.
  fs::permissions(FTmp.Path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  // The child's exit code carries the boolean result: 1 means the description was written.
  EXPECT_EQ(halvora::test::RunAsOrdinaryUser([] { return SetServiceDescription("HVService", "x") ? 1 : 0; }), 0)
      << "the description was written without root";
  EXPECT_FALSE(fs::exists(FTmp / "systemd/HVService.service.d"));
}
