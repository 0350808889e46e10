// A thread's file-system identity, changed through the raw system calls.
// setfsuid and setfsgid never report failure: each returns the id that was
// in force, so every change is read back by asking again with an invalid id
// (-1), which changes nothing. setgroups goes straight to the kernel, which
// keeps the groups per thread; glibc's setgroups would signal every thread
// of the process to change them all.
#include "system/FileIdentity.h"

#include <grp.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {
namespace {

constexpr gid_t OverflowGid = 65534;

uid_t FsUid() { return static_cast<uid_t>(::syscall(SYS_setfsuid, static_cast<uid_t>(-1))); }
gid_t FsGid() { return static_cast<gid_t>(::syscall(SYS_setfsgid, static_cast<gid_t>(-1))); }

bool SetFsUid(uid_t AUid) {
  ::syscall(SYS_setfsuid, AUid);
  return FsUid() == AUid;
}

bool SetFsGid(gid_t AGid) {
  ::syscall(SYS_setfsgid, AGid);
  return FsGid() == AGid;
}

bool SetThreadGroups(const std::vector<gid_t>& AGroups) {
  return ::syscall(SYS_setgroups, AGroups.size(), AGroups.empty() ? nullptr : AGroups.data()) == 0;
}

std::vector<gid_t> ThreadGroups() {
  const long count = ::syscall(SYS_getgroups, 0, nullptr);
  if (count < 0) throw std::system_error(errno, std::generic_category(), "getgroups");
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const long got = ::syscall(SYS_getgroups, groups.size(), groups.data());
  if (got < 0) throw std::system_error(errno, std::generic_category(), "getgroups");
  groups.resize(static_cast<size_t>(got));
  return groups;
}

}  // namespace

TUserIdentity IdentityOfUser(uid_t AUid) {
  TUserIdentity identity{.Uid = AUid, .Gid = OverflowGid, .Groups = {}};
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(AUid, &entry, buffer.data(), buffer.size(), &found) == ERANGE) buffer.resize(buffer.size() * 2);
  if (found == nullptr) return identity;
  identity.Gid = found->pw_gid;
  int count = 16;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  while (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0)
    groups.resize(static_cast<size_t>(count));
  groups.resize(static_cast<size_t>(count));
  identity.Groups = std::move(groups);
  return identity;
}

TScopedFileIdentity::TScopedFileIdentity(const TUserIdentity& AIdentity)
    : FOldUid(FsUid()), FOldGid(FsGid()), FOldGroups(ThreadGroups()) {
  // The groups and the group first, while the thread still has root's
  // file-system rights; the user last.
  if (!SetThreadGroups(AIdentity.Groups)) throw std::system_error(errno, std::generic_category(), "setgroups");
  if (!SetFsGid(AIdentity.Gid)) {
    SetThreadGroups(FOldGroups);
    throw std::system_error(EPERM, std::generic_category(), "setfsgid");
  }
  if (!SetFsUid(AIdentity.Uid)) {
    SetFsGid(FOldGid);
    SetThreadGroups(FOldGroups);
    throw std::system_error(EPERM, std::generic_category(), "setfsuid");
  }
}

TScopedFileIdentity::~TScopedFileIdentity() {
  // None of these can fail: the rights that took the identity in the
  // constructor give it back.
  SetFsUid(FOldUid);
  SetFsGid(FOldGid);
  SetThreadGroups(FOldGroups);
}

TOwnerRights::TOwnerRights(uid_t AOwner) : FOwner(AOwner) {
  if (::geteuid() == 0 && AOwner != 0) FLookup = std::make_shared<TLookup>();
}

const TUserIdentity* TOwnerRights::Identity() const {
  if (!FLookup) return nullptr;
  std::call_once(FLookup->Once, [this] { FLookup->Identity = IdentityOfUser(FOwner); });
  return &FLookup->Identity;
}

}  // namespace platform
