// Acting on files with the rights of another user, on one thread.
//
// A service that runs as root and works in a folder that a user owns takes
// on that user's file-system identity for the work, so that the kernel
// checks each access as it would check the user's own: root's overrides of
// file rights are gone, and what the thread creates belongs to the user.
//
// Guarantees:
// - TScopedFileIdentity changes the calling thread only: its file-system
//   user and group (setfsuid, setfsgid, per thread by nature) and its
//   supplementary groups (the raw setgroups system call, which is per
//   thread; glibc's wrapper would change every thread of the process).
//   Other threads, and the process's real and effective ids, stay as they
//   are. A thread started meanwhile from this one inherits the identity.
// - It fails closed: when any part of the identity cannot be taken (the
//   process lacks CAP_SETUID or CAP_SETGID), the constructor gives the
//   thread back the identity it had and throws std::system_error (EPERM);
//   nothing is ever done half as root.
// - The destructor gives the thread back the identity it had before. Objects
//   on one thread nest like scopes.
// - Only the file-system identity changes: signals, process limits and the
//   rights to other processes stay root's.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

struct TUserIdentity {
  uid_t Uid = 0;
  gid_t Gid = 0;
  std::vector<gid_t> Groups;  // the supplementary groups
};

// The identity that the user AUid logs in with: the primary group and the
// groups of the user database. A uid without an entry gets the kernel's
// overflow group (65534, "nogroup") and no other group, so that it gains no
// group's rights by the lack of a name.
TUserIdentity IdentityOfUser(uid_t AUid);

class TScopedFileIdentity {
 public:
  explicit TScopedFileIdentity(const TUserIdentity& AIdentity);
  ~TScopedFileIdentity();
  TScopedFileIdentity(const TScopedFileIdentity&) = delete;
  TScopedFileIdentity& operator=(const TScopedFileIdentity&) = delete;

 private:
  uid_t FOldUid;
  gid_t FOldGid;
  std::vector<gid_t> FOldGroups;
};

// The rights with which to act on a file that AOwner owns in a folder that
// others fill: AOwner's file-system identity when the process runs as root
// and AOwner is someone else, else the process's own (which then can do no
// more than its user anyway). Run takes the identity on for one step on the
// calling thread and gives it back before it returns. The user database is
// asked once, at the first step that needs it, and copies share the answer.
// Any thread.
class TOwnerRights {
 public:
  explicit TOwnerRights(uid_t AOwner);

  template <class TStep>
  decltype(auto) Run(TStep&& AStep) const {
    std::optional<TScopedFileIdentity> identity;
    if (const TUserIdentity* user = Identity()) identity.emplace(*user);
    return AStep();
  }

 private:
  // nullptr when the process's own rights serve.
  const TUserIdentity* Identity() const;

  struct TLookup {
    std::once_flag Once;
    TUserIdentity Identity;
  };
  uid_t FOwner = 0;
  std::shared_ptr<TLookup> FLookup;  // none when the process's own rights serve
};

}  // namespace platform
