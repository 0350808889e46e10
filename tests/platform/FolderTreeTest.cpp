// Deleting a folder tree and reading a folder's creation time without ever
// following a symbolic link out of the folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "TestProcess.h"
#include "TestSupport.h"
#include "files/FolderTree.h"

namespace fs = std::filesystem;
using halvora::test::TTempFolder;
using halvora::test::WriteFileBytes;

namespace {

// Runs the call and returns the error code of any std::system_error it throws, or 0 when it
// returns normally; other exceptions pass through.
int ErrorOf(const std::function<void()>& ACall) {
  try {
    ACall();
  } catch (const std::system_error& e) {
    return e.code().value();
  }
  return 0;
}

}  // namespace

// Links inside the tree are removed as links: a folder link, a file link and a dangling one go,
// while what they point to stays.
TEST(FolderTree, DeletesEverythingBelowButNothingALinkPointsTo) {
  TTempFolder folder;
  const fs::path tree = folder.Path() / "job";
  WriteFileBytes(tree / "a.iso", "ISO");
  WriteFileBytes(tree / "deep/er/b.lbl", "LABEL");
  fs::create_directories(tree / "empty");
  WriteFileBytes(folder.Path() / "outside/keep.txt", "KEEP");
  fs::create_directory_symlink(folder.Path() / "outside", tree / "deep/to-folder");
  fs::create_symlink(folder.Path() / "outside/keep.txt", tree / "to-file");
  fs::create_symlink(folder.Path() / "nowhere", tree / "dangling");

  // True means the whole tree, the root included, is gone.
  EXPECT_TRUE(platform::DeleteFolderTree((tree / "").string())) << "a trailing delimiter is the folder itself";
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(halvora::test::ReadFileBytes(folder.Path() / "outside/keep.txt"), "KEEP");
}

// A link to a folder is refused like a plain file, with ENOTDIR from both calls, and neither name
// is removed.
TEST(FolderTree, RefusesALinkToAFolderAndAFile) {
  TTempFolder folder;
  WriteFileBytes(folder.Path() / "outside/keep.txt", "KEEP");
  fs::create_directory_symlink(folder.Path() / "outside", folder.Path() / "link");
  WriteFileBytes(folder.Path() / "README", "text");

  for (const char* name : {"link", "README"}) {
    const std::string path = folder / name;
    EXPECT_EQ(ErrorOf([&] { platform::DeleteFolderTree(path); }), ENOTDIR) << name;
    EXPECT_EQ(ErrorOf([&] { platform::FolderCreationTime(path); }), ENOTDIR) << name;
    EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << name;
  }
  // A missing path is an error (ENOENT), not a quiet success.
  EXPECT_EQ(ErrorOf([&] { platform::DeleteFolderTree(folder / "missing"); }), ENOENT);
  EXPECT_TRUE(fs::exists(folder.Path() / "outside/keep.txt"));
}

TEST(FolderTree, LeavesWhatCannotBeDeletedAndDeletesTheRest) {
  TTempFolder folder;
  const fs::path tree = folder.Path() / "job";
  WriteFileBytes(tree / "free.txt", "FREE");
  WriteFileBytes(tree / "locked/keep.txt", "KEEP");
  ::chmod(folder.Path().c_str(), 0755);
  if (::geteuid() == 0) {
    // The ordinary user owns the job folder but not the one inside it.
    ASSERT_EQ(::chown(tree.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((tree / "free.txt").c_str(), 65534, 65534), 0);
  }
  ::chmod((tree / "locked").c_str(), 0555);
  // The deletion runs under the ordinary user, so the 0555 folder blocks removing keep.txt; the
  // call's bool comes back as 1 or 0.
  const int result = halvora::test::RunAsOrdinaryUser([&] { return platform::DeleteFolderTree(tree.string()) ? 1 : 0; });
  ::chmod((tree / "locked").c_str(), 0755);
  // Deletion goes on past the failure, so free.txt is removed even though the call reports false.
  EXPECT_EQ(result, 0) << "the result says that something is left";
  EXPECT_FALSE(fs::exists(tree / "free.txt"));
  EXPECT_TRUE(fs::exists(tree / "locked/keep.txt"));
}

TEST(FolderTree, TheCreationTimeOfAFolderIsWhenItWasMade) {
  TTempFolder folder;
  // One second of slack on each side allows for a timestamp coarser than the clock.
  const auto before = std::chrono::system_clock::now() - std::chrono::seconds(1);
  fs::create_directories(folder.Path() / "job");
  const auto created = platform::FolderCreationTime(folder / "job");
  EXPECT_GE(created, before);
  EXPECT_LE(created, std::chrono::system_clock::now() + std::chrono::seconds(1));
}
