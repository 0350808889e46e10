// Working in a folder that a user owns with that user's rights: the thread's
// file-system identity, which changes one thread only and gives root back,
// and the walk to such a folder, which follows only root's links.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <system_error>
#include <thread>

#include "TestProcess.h"
#include "TestSupport.h"
#include "files/Files.h"
#include "files/OwnedFolder.h"
#include "files/TrustedFile.h"
#include "system/FileIdentity.h"

using namespace platform;
using halvora::test::TTempFolder;
using halvora::test::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

// The uid given to IdentityOfUser below; its primary group is expected to be 65534 as well.
constexpr uid_t Nobody = 65534;

// Uses lstat, so a link gives its own owner. It gives uid -1 when nothing is at the path.
uid_t OwnerOf(const std::string& APath) {
  struct stat st {};
  return ::lstat(APath.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// A temporary folder that nobody may enter, as a user's home would be to
// its user.
struct TOpenFolder : TTempFolder {
  // Mode 0711: other users may pass through to a name they know, such as "mine", but may not list
  // the folder or create in it.
  TOpenFolder() { fs::permissions(Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec); }
};

// Runs ABody in a forked child as root and returns its exit code.
int InChild(const std::function<int()>& ABody) {
  // Dropping a capability cannot be undone in the same process, so each attempt runs in a child
  // and the test process keeps root.
  const pid_t child = ::fork();
  // _exit ends the child with ABody's result without running the parent's atexit handlers or
  // flushing its copied stdio buffers.
  if (child == 0) ::_exit(ABody());
  int status = 0;
  // Gives -1 when fork or waitpid fails or the child was ended by a signal, and otherwise the
  // child's exit code; a body returning 3 gives 3.
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool DropCapability(unsigned ACapability) {
  // Version 3 holds each capability set in two 32-bit words. Pid 0 names the calling thread.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  // The capability number picks the word and the bit; capability 33, for example, is bit 1 of
  // data[1].
  data[ACapability / 32].effective &= ~(1u << (ACapability % 32));
  // Clearing the permitted bit as well keeps the capability from being raised into the effective
  // set again.
  data[ACapability / 32].permitted &= ~(1u << (ACapability % 32));
  return ::syscall(SYS_capset, &header, data) == 0;
}

// setfsuid returns the previous fs uid; with -1, which is no valid id, it changes nothing, so the
// call only reads. The same holds for setfsgid.
uid_t FsUid() { return static_cast<uid_t>(::syscall(SYS_setfsuid, -1)); }
gid_t FsGid() { return static_cast<gid_t>(::syscall(SYS_setfsgid, -1)); }

}  // namespace

TEST(FileIdentity, TheThreadWorksWithTheUsersRightsAndGetsRootsBack) {
  if (!RunsAsRoot()) GTEST_SKIP() << "needs root";
  TOpenFolder folder;
  const std::string mine = folder / "mine";
  fs::create_directory(mine);
  // "mine" belongs to 65534, so the thread may create in it while it acts as that user.
  ASSERT_EQ(::chown(mine.c_str(), Nobody, Nobody), 0);
  WriteFileBytes(folder / "secret", "root only");
  // Mode 0600 on a file of root's: user 65534 may not read it.
  fs::permissions(folder / "secret", fs::perms::owner_read | fs::perms::owner_write);
  // A thread that was there before, and writes while the test's thread is
  // nobody.
  std::promise<void> write;
  // The thread exists before the switch and writes only once the promise is set, while the test's
  // thread acts as 65534. The file it makes must still belong to root, because the identity
  // belongs to one thread only.
  std::thread other([&, go = write.get_future()]() mutable {
    go.wait();
    WriteFileBytes(folder / "by-root", "y");
  });
  {
    // For this scope the thread's file-system identity is that of 65534; the destructor gives root
    // back, which the checks after the scope confirm.
    const TScopedFileIdentity nobody(IdentityOfUser(Nobody));
    EXPECT_FALSE(MayReadAndRemove(folder / "secret"));
    EXPECT_THROW(ReadFileBytes(folder / "secret"), FileError);
    WriteFileBytes(mine + "/made", "x");
    EXPECT_EQ(OwnerOf(mine + "/made"), Nobody);
    EXPECT_TRUE(MayReadAndRemove(mine + "/made"));
    write.set_value();
    // Joined inside the scope, so the other thread's write certainly happened while the identity
    // was switched.
    other.join();
    EXPECT_EQ(OwnerOf(folder / "by-root"), 0u);
  }
  EXPECT_TRUE(MayReadAndRemove(folder / "secret"));
  WriteFileBytes(folder / "after", "z");
  EXPECT_EQ(OwnerOf(folder / "after"), 0u);
}

TEST(FileIdentity, WhatCannotBeTakenWholeIsNotTakenAtAll) {
  if (!RunsAsRoot()) GTEST_SKIP() << "needs root";
  // Without CAP_SETGID the groups fail first; without CAP_SETUID the user
  // fails last, after the groups were changed.
  for (const unsigned capability : {CAP_SETGID, CAP_SETUID}) {
    SCOPED_TRACE(capability);
    // Each capability is dropped in its own child, so the second run starts again with every
    // capability.
    const int code = InChild([capability] {
      // The codes tell the failures apart: 10 is a setup that failed, 1 a switch that was not
      // refused, 2 another errno, and 3 to 5 the user, group or group list left changed.
      if (!DropCapability(capability)) return 10;
      // Recorded first, so that after the refusal the test can see nothing was left half changed.
      const gid_t groupBefore = FsGid();
      const int groupsBefore = ::getgroups(0, nullptr);
      try {
        const TScopedFileIdentity nobody(IdentityOfUser(Nobody));
        return 1;
      } catch (const std::system_error& e) {
        if (e.code().value() != EPERM) return 2;
      }
      if (FsUid() != 0) return 3;
      if (FsGid() != groupBefore) return 4;
      return ::getgroups(0, nullptr) == groupsBefore ? 0 : 5;
    });
    EXPECT_EQ(code, 0);
  }
}

TEST(FileIdentity, AUserWithoutANameGetsNoGroupsRights) {
  const TUserIdentity named = IdentityOfUser(Nobody);
  EXPECT_EQ(named.Gid, 65534u);
  // The first uid from 54321 upward that has no password entry.
  uid_t unnamed = 54321;
  while (::getpwuid(unnamed) != nullptr) ++unnamed;
  const TUserIdentity identity = IdentityOfUser(unnamed);
  EXPECT_EQ(identity.Uid, unnamed);
  // A uid with no name gets group 65534 and no supplementary groups.
  EXPECT_EQ(identity.Gid, 65534u);
  EXPECT_TRUE(identity.Groups.empty());
}

TEST(OwnedFolder, OnlyLinksThatRootOwnsAreFollowed) {
  if (!RunsAsRoot()) GTEST_SKIP() << "needs root";
  TTempFolder folder;
  fs::create_directories(folder / "users/download");
  ASSERT_EQ(::chown((folder / "users/download").c_str(), Nobody, Nobody), 0);
  fs::create_directories(folder / "root-only");
  fs::create_symlink(folder / "users/download", folder / "roots-link");
  // A relative link of root's; it resolves from "users" to root-only.
  fs::create_symlink("../root-only", folder / "users/relative-link");
  fs::create_symlink(folder / "root-only", folder / "users-link");
  // lchown changes the owner of the link itself, not of root-only.
  ASSERT_EQ(::lchown((folder / "users-link").c_str(), Nobody, Nobody), 0);
  // A link of root's that leads to the user's link: the walk follows it and must then refuse the
  // user's link.
  fs::create_symlink("users-link", folder / "roots-link-to-users-link");
  WriteFileBytes(folder / "file", "no folder");

  const struct {
    const char* Name;
    std::string Path;
    uid_t Owner;           // of the folder opened
    std::string Refused;   // the link named, else ""
    int Errno;             // else 0
  } cases[] = {
      {"a plain folder", folder / "users/download", Nobody, "", 0},
      {"through a link of root's", folder / "roots-link", Nobody, "", 0},
      {"a relative link of root's and ..", folder / "users/relative-link/../users/./download", Nobody, "", 0},
      {"a link of a user's", folder / "users-link", 0, folder / "users-link", 0},
      {"a user's link behind root's", folder / "roots-link-to-users-link", 0, folder / "users-link", 0},
      {"a user's link in the middle", folder / "users-link/../users", 0, folder / "users-link", 0},
      {"a file", folder / "file", 0, "", ENOTDIR},
      {"nothing", folder / "missing", 0, "", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      const TOwnedFolder opened = OpenOwnedFolder(c.Path);
      // Reaching this point is right only for the cases that expect neither a refusal nor an
      // errno.
      EXPECT_TRUE(c.Refused.empty() && c.Errno == 0);
      // Owner is that of the folder opened: 65534 for users/download.
      EXPECT_EQ(opened.Owner, c.Owner);
      EXPECT_TRUE(opened.Fd.Valid());
    } catch (const UntrustedPathError& e) {
      EXPECT_EQ(e.Where(), c.Refused);
      // The reason names the link that was refused and its owner, user 65534.
      EXPECT_EQ(e.Reason(), "the link " + c.Refused + " belongs to user 65534, not to root");
    } catch (const FileError& e) {
      // The file and the missing path fail with ENOTDIR and ENOENT.
      EXPECT_EQ(e.code().value(), c.Errno) << e.what();
    }
  }
}
