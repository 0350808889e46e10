// A folder of the process's own that nobody else may change: made with
// exactly its mode, found again, and refused, untouched, whenever someone
// else made it or may change it. The refusals hand folders to the ordinary
// user 65534 with chown, so they need root.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "TestSupport.h"
#include "files/ClosedFolder.h"

namespace fs = std::filesystem;
using halvora::test::TTempFolder;
using halvora::test::WriteFileBytes;

namespace {

// The uid and gid that the refusal cases hand folders to with chown; the expected reasons below
// name this user as "user 65534".
constexpr uid_t Nobody = 65534;

// Uses lstat, so a link gives its own mode and not that of its target. Keeps the permission bits
// with the set-id and sticky bits, and gives 0 when nothing is at the path.
mode_t ModeOf(const fs::path& APath) {
  struct stat st {};
  return ::lstat(APath.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The umask for the life of the object.
class TScopedUmask {
 public:
  // umask returns the mask it replaces, so the destructor can restore it. This also happens when
  // an assertion leaves the scope early.
  explicit TScopedUmask(mode_t AMask) : FSaved(::umask(AMask)) {}
  ~TScopedUmask() { ::umask(FSaved); }

 private:
  mode_t FSaved;
};

}  // namespace

TEST(ClosedFolder, IsMadeWithItsModeAndFoundAgain) {
  TTempFolder temp;
  // Neither "missing parent" nor "own" exists yet, so MakeClosedFolder has to create both. The
  // parent's mode is checked below as well.
  const fs::path folder = temp.Path() / "missing parent/own";
  EXPECT_FALSE(platform::IsClosedFolder(folder.string()));
  {
    // Under umask 077 a plain mkdir asking for 0755 would give 0700, so seeing 0755 shows the mode
    // is set whatever the umask. The block ends the umask before the checks.
    const TScopedUmask umask(077);
    platform::MakeClosedFolder(folder.string(), 0755);
  }
  EXPECT_EQ(ModeOf(folder), 0755u) << "the umask does not narrow it";
  EXPECT_EQ(ModeOf(folder.parent_path()), 0755u) << "nor that of a parent made on the way";
  EXPECT_TRUE(platform::IsClosedFolder(folder.string()));
  // Found again as it is, with what it holds and the mode it has.
  WriteFileBytes(folder / "copy.iso", "ISO");
  // The existing folder is narrowed to 0700 and holds a file. Asking again for 0755, with a
  // trailing slash, must accept it as it is: the mode stays and so does the content.
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  platform::MakeClosedFolder(folder.string() + "/", 0755);
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_TRUE(fs::exists(folder / "copy.iso"));
}

TEST(ClosedFolder, WhatAnotherUserCouldHavePutThereIsRefusedAndLeftAlone) {
  // Handing a folder to user 65534 with chown needs root, so without root every case is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "the cases hand folders to another user, which needs root";
  struct TCase {
    const char* Name;
    // Make puts something at AFolder. AElsewhere is a folder of root's with mode 0700 that a link
    // can lead to, so the test can check that nothing is done through the link.
    std::function<void(const fs::path& AFolder, const fs::path& AElsewhere)> Make;
    // The reason of the refusal, with "@" for the folder's path; or "errno N".
    std::string Reason;
  };
  const TCase cases[] = {
      {"a folder of user 65534",
       [](const fs::path& AFolder, const fs::path&) {
         fs::create_directory(AFolder);
         ASSERT_EQ(::chown(AFolder.c_str(), Nobody, Nobody), 0);
       },
       "the folder @ belongs to user 65534, not to root"},
      {"a folder that others may write",
       [](const fs::path& AFolder, const fs::path&) {
         fs::create_directory(AFolder);
         ASSERT_EQ(::chmod(AFolder.c_str(), 0777), 0);
       },
       "users other than root may write the folder @"},
      {"a folder that another group may write",
       [](const fs::path& AFolder, const fs::path&) {
         fs::create_directory(AFolder);
         // Each call returns 0 or -1, so the bitwise OR is 0 only when both succeed. For example 0
         // | -1 is -1. Both calls always run.
         ASSERT_EQ(::chown(AFolder.c_str(), 0, Nobody) | ::chmod(AFolder.c_str(), 0775), 0);
       },
       "users other than root may write the folder @"},
      {"a link to a folder of root's",
       [](const fs::path& AFolder, const fs::path& AElsewhere) { fs::create_directory_symlink(AElsewhere, AFolder); },
       "@ is a symbolic link"},
      {"a link that leads nowhere",
       [](const fs::path& AFolder, const fs::path& AElsewhere) {
         // A dangling link; the end of the loop checks that its target "missing" was not created
         // through it.
         fs::create_directory_symlink(AElsewhere / "missing", AFolder);
       },
       "@ is a symbolic link"},
      {"a file", [](const fs::path& AFolder, const fs::path&) { WriteFileBytes(AFolder, "A USER'S FILE"); },
       "errno 20"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case gets a fresh temporary folder, so nothing one case leaves behind can reach the
    // next.
    TTempFolder temp;
    const fs::path folder = temp.Path() / "own";
    const fs::path elsewhere = temp.Path() / "elsewhere";
    fs::create_directory(elsewhere);
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0700), 0);
    c.Make(folder, elsewhere);
    // The mode before the call; a refusal must leave it unchanged. For a link, lstat gives the
    // link's own mode.
    const mode_t before = ModeOf(folder);
    std::string reason = c.Reason;
    // Replaces only the first "@"; each Reason holds at most one.
    if (const size_t at = reason.find('@'); at != std::string::npos) reason.replace(at, 1, folder.string());

    // The check alone must reject each case, before MakeClosedFolder is even tried.
    EXPECT_FALSE(platform::IsClosedFolder(folder.string()));
    try {
      platform::MakeClosedFolder(folder.string(), 0755);
      ADD_FAILURE() << "not refused";
    } catch (const platform::UntrustedPathError& e) {
      EXPECT_EQ(e.Reason(), reason);
      EXPECT_EQ(e.Path(), folder.string());
      EXPECT_EQ(std::string(e.what()), "refused " + folder.string() + ": " + reason);
    } catch (const platform::FileError& e) {
      // Any other failure must be a FileError whose errno, written as "errno N", equals Reason. An
      // untrusted-path case caught here fails, because its Reason has another form.
      EXPECT_EQ("errno " + std::to_string(e.code().value()), reason);
    }
    EXPECT_EQ(ModeOf(folder), before);
    // The folder of root's kept its 0700, so no chmod went through a link to it.
    EXPECT_EQ(ModeOf(elsewhere), 0700u) << "nothing done through the link";
    EXPECT_FALSE(fs::exists(elsewhere / "missing"));
  }
}
