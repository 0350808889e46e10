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

// A path from halvora.conf lands under the drive root or is refused: a share
// named by any two delimiters, and a drive-letter path that ".." takes off
// its drive. Dots that stay on the drive are kept as written.
TEST(Paths, APathThatWouldLeaveItsDriveOrNameAShareIsRefused) {
  halvora::test::TScopedEnv env;
  env.Set("HALVORA_DRIVE_ROOT", "/tmp/drives");
  for (const char* share : {"//server/share/books", "\\\\server\\share", "/\\server\\share", "\\/x", "//"})
    EXPECT_THROW(MapPath(share), UncPathError) << share;
  for (const char* off : {"C:\\..\\..\\..\\etc", "C:\\..", "c:/../d/KVBBooks", "C:\\a\\..\\..\\x", "C:\\.\\..\\",
                          "C:\\a\\..\\..", "C:\\..\\c\\KVBBooks"})
    EXPECT_THROW(MapPath(off), DrivePathError) << off;
  // Only the path up to a NUL reaches the system.
  EXPECT_THROW(MapPath(std::string("C:\\..\0x", 6)), DrivePathError);
  const std::pair<const char*, const char*> kept[] = {
      {"C:\\a\\..\\b", "/tmp/drives/c/a/../b"},
      {"C:\\a\\b\\..\\..\\", "/tmp/drives/c/a/b/../../"},
      {"C:\\.\\KVBBooks", "/tmp/drives/c/./KVBBooks"},
      {"C:\\...\\x..", "/tmp/drives/c/.../x.."},
      {"C:", "/tmp/drives/c/"},
      {"/srv/../books", "/srv/../books"},
  };
  for (const auto& [path, mapped] : kept) EXPECT_EQ(MapPath(path), mapped) << path;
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
