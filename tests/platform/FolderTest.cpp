// The folder handle: every step on a name works in the folder that was
// opened, whatever is renamed or swapped meanwhile, never through a link at
// the name and never blocking on what lies there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "files/Folder.h"
#include "system/FileIdentity.h"

using halvora::test::ReadFileBytes;
using halvora::test::TTempFolder;
using halvora::test::WriteFileBytes;
using platform::TFolder;
namespace fs = std::filesystem;

namespace {

int ErrnoOf(const std::function<void()>& AStep) {
  try {
    AStep();
  } catch (const std::system_error& e) {
    return e.code().value();
  }
  return 0;
}

mode_t ModeOf(const std::string& APath) {
  struct stat st {};
  EXPECT_EQ(::lstat(APath.c_str(), &st), 0) << APath;
  return st.st_mode & 07777;
}

}  // namespace

// What lies under a name decides what each step does with it; a link is
// never followed, and a FIFO never waited on.
TEST(Folder, EachStepTakesOnlyWhatLiesUnderTheNameItself) {
  TTempFolder temp;
  const std::string root = temp / "f";
  fs::create_directories(root + "/sub");
  WriteFileBytes(root + "/file", "bytes");
  WriteFileBytes(temp / "outside", "outside");
  fs::create_symlink(temp / "outside", root + "/link");
  fs::create_directory_symlink(root + "/sub", root + "/sublink");
  ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
  const platform::TFolderPtr folder = TFolder::Open(root);
  const struct {
    const char* Name;
    int Read;     // errno of ReadFile, 0 when read
    int OpenSub;  // errno of OpenSub
  } cases[] = {
      {"file", 0, ENOTDIR},     {"link", ELOOP, ENOTDIR}, {"sublink", ELOOP, ENOTDIR},
      {"fifo", EINVAL, ENOTDIR}, {"sub", EINVAL, 0},       {"missing", ENOENT, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ErrnoOf([&] { EXPECT_EQ(folder->ReadFile(c.Name, 100), "bytes"); }), c.Read);
    EXPECT_EQ(ErrnoOf([&] { folder->OpenSub(c.Name); }), c.OpenSub);
  }
  for (const char* name : {"", ".", "..", "sub/file", "../outside"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ErrnoOf([&] { folder->ReadFile(name, 100); }), EINVAL) << "one name, in this folder";
    EXPECT_EQ(ErrnoOf([&] { folder->Rename(name, "x"); }), EINVAL);
  }
  EXPECT_EQ(ErrnoOf([&] { folder->ReadFile("file", 4); }), EFBIG) << "larger than the bound";
  EXPECT_TRUE(folder->Entry("link")->IsSymLink);
  EXPECT_FALSE(folder->IsSingleRegularFile("link"));
  EXPECT_TRUE(folder->IsSingleRegularFile("file"));
}

// The folder as it was opened is the one worked in, also once its name
// leads elsewhere.
TEST(Folder, WorksInTheFolderItOpenedWhateverItsNameLeadsToNow) {
  TTempFolder temp;
  fs::create_directories(temp / "books/sub");
  fs::create_directories(temp / "other");
  const platform::TFolderPtr sub = TFolder::Open(temp / "books")->OpenSub("sub");
  fs::rename(temp / "books/sub", temp / "books/sub.old");
  fs::create_directory_symlink(temp / "other", temp / "books/sub");
  WriteFileBytes(temp / "books/sub.old/B.rmf", "rmf");
  EXPECT_EQ(sub->ReadFile("B.rmf", 100), "rmf");
  sub->Rename("B.rmf", "G.rmf");
  WriteFileBytes(sub->AccessPath("G.processing"), "lock");
  EXPECT_EQ(halvora::test::FolderNames(temp / "books/sub.old"), (std::vector<std::string>{"G.processing", "G.rmf"}));
  EXPECT_TRUE(fs::is_empty(temp / "other"));
  EXPECT_TRUE(sub->Delete("G.rmf"));
  EXPECT_FALSE(sub->Delete("G.rmf")) << "nothing had the name";
  EXPECT_EQ(sub->Path(), temp / "books/sub/") << "named as it was opened";
}

TEST(Folder, RenameNeverReplacesAnExistingFile) {
  TTempFolder temp;
  WriteFileBytes(temp / "a", "a");
  WriteFileBytes(temp / "b", "b");
  const platform::TFolderPtr folder = TFolder::Open(temp.Path());
  EXPECT_EQ(ErrnoOf([&] { folder->Rename("a", "b"); }), EEXIST);
  EXPECT_EQ(ReadFileBytes(temp / "b"), "b");
  EXPECT_EQ(ReadFileBytes(temp / "a"), "a");
}

// A file that the service renames keeps only its read and write bits.
TEST(Folder, DropProgramBitsLeavesADataFile) {
  TTempFolder temp;
  const platform::TFolderPtr folder = TFolder::Open(temp.Path());
  const struct {
    mode_t Before;
    mode_t After;
  } cases[] = {{04755, 0644}, {02775, 0664}, {01777, 0666}, {0600, 0600}, {0111, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Before);
    WriteFileBytes(temp / "f", "x");
    ASSERT_EQ(::chmod((temp / "f").c_str(), c.Before), 0);
    folder->DropProgramBits("f");
    EXPECT_EQ(ModeOf(temp / "f"), c.After);
    fs::remove(temp / "f");
  }
  fs::create_symlink("target", temp / "link");
  EXPECT_NO_THROW(folder->DropProgramBits("link")) << "a link is left alone";
}

// A step is made with the rights of the calling thread's file-system
// identity, not with those of whoever opened the folder.
TEST(Folder, AStepIsCheckedWithTheCallersRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "takes on another user's rights, which needs root";
  TTempFolder temp;
  const std::string own = temp / "own";
  fs::create_directories(own);
  WriteFileBytes(own + "/mine", "x");
  WriteFileBytes(own + "/roots", "x");
  ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown((own + "/mine").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod((own + "/roots").c_str(), 0600), 0);
  const platform::TFolderPtr folder = TFolder::Open(own);
  const platform::TScopedFileIdentity nobody(platform::IdentityOfUser(65534));
  EXPECT_TRUE(folder->MayReadAndRemove("mine"));
  EXPECT_FALSE(folder->MayReadAndRemove("roots"));
  EXPECT_EQ(ErrnoOf([&] { folder->ReadFile("roots", 100); }), EACCES);
  EXPECT_EQ(folder->ReadFile("mine", 100), "x");
}
