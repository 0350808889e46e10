// Where Windows-style paths live on this machine.
#include <gtest/gtest.h>

#include "TestEnv.h"
#include "paths/Paths.h"

using namespace platform;

TEST(Paths, DriveLettersMapUnderTheDriveRoot) {
  halvora::test::TScopedEnv env;
  env.Set("HALVORA_DRIVE_ROOT", "/tmp/drives/");
  EXPECT_EQ(MapPath("c:\\PTBurnJobs\\"), "/tmp/drives/c/PTBurnJobs/");
  EXPECT_EQ(MapPath("C:/KVBBooks"), "/tmp/drives/c/KVBBooks");
  EXPECT_EQ(MapPath("/srv/books"), "/srv/books");
  EXPECT_EQ(MapPath(""), "");
  EXPECT_THROW(MapPath("\\\\server\\share\\x"), UncPathError);
}

TEST(Paths, TheTemporaryFolderIsTmpdirElseTmp) {
  halvora::test::TScopedEnv env;
  env.Set("TMPDIR", "/var/tmp/halvora/");
  EXPECT_EQ(TemporaryFolder(), "/var/tmp/halvora");
  env.Set("TMPDIR", "");
  EXPECT_EQ(TemporaryFolder(), "/tmp");
}

TEST(Paths, TheStateFolderIsTheFirstOfStateDirectoryElseOneUnderVarLib) {
  halvora::test::TScopedEnv env;
  const struct {
    const char* Value;
    const char* Folder;
  } cases[] = {
      {"/var/lib/halvora/work", "/var/lib/halvora/work"},
      {"/srv/state/", "/srv/state"},
      {"/var/lib/a:/var/lib/b", "/var/lib/a"},
      {":/var/lib/b", "/var/lib/halvora/work"},
      {"", "/var/lib/halvora/work"},
  };
  for (const auto& c : cases) {
    env.Set("STATE_DIRECTORY", c.Value);
    EXPECT_EQ(ServiceStateFolder(), c.Folder) << c.Value;
  }
}
