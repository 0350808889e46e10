// The one walk for every path that a process running as root must judge, and
// the one judge of "closed to others" that every use of it shares.
//
// Guarantees of WalkPath:
// - The path is made absolute against the working folder and walked from
//   "/" one name at a time: each name is opened with O_PATH|O_NOFOLLOW
//   relative to the folder opened before it, and judged by fstat of that
//   very descriptor, so that what is judged is what is walked into, however
//   names are swapped meanwhile.
// - A symbolic link is opened as itself. It is followed only when it is
//   closed to others (its owner is root or the process's user; see
//   WhyNotClosedToOthers); its target is read through the descriptor that
//   was judged, never by a second look-up. Any other link is refused with
//   UntrustedPathError, since its owner could point it anywhere. At most
//   MaxWalkLinks links (ELOOP).
// - ".." goes back to the folder walked before ("/" stays "/"), never to
//   wherever a folder has meanwhile been moved to.
// - The policy says what else is judged; see TWalkPolicy.
// - A name that is missing is FileError(Open, ENOENT), a name below a file
//   FileError(Open, ENOTDIR), both on the path asked for; a refusal is
//   UntrustedPathError. Descriptors that are not returned are closed, also
//   when it raises.
// Every call may be made from any thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "files/FileError.h"
#include "system/Fd.h"

namespace platform {

// The most links one walk follows, as the kernel's own limit for a lookup.
inline constexpr int MaxWalkLinks = 40;

// Why the file, folder or link AStat at APath may be changed by someone other
// than root and the process's own (effective) user; "" when it may not, that
// is, when it is closed to others:
// - its owner is root or the process's user;
// - no write bit for others, and a group write bit only when the group is
//   root's or the process's own (effective) group. A sticky bit changes
//   nothing here: a folder that everybody may write is not closed.
// - for a link only the owner counts, as its mode bits mean nothing.
// For a process that runs as root, this is: owned by root, and no write bit
// for others, nor for the group unless it is root's. The text names the
// step ("the folder /srv/h belongs to user 1000, not to root", "users other
// than root may write the file /srv/h/halvora.conf").
std::string WhyNotClosedToOthers(const struct stat& AStat, const std::string& APath);
// The same judgement of a file known by its owner, group and mode.
bool IsClosedToOthers(uid_t AOwner, gid_t AGroup, mode_t AMode);

// A path refused by a walk. Path() is the path asked for; Where() the step at
// fault, as walked (the links before it resolved); Reason() why it is
// refused, naming that step. The message is "refused <path>: <reason>".
class UntrustedPathError : public FileError {
 public:
  UntrustedPathError(const std::string& APath, const std::string& AWhere, const std::string& AReason);
  const std::string& Where() const { return FWhere; }
  const std::string& Reason() const { return FReason; }

 private:
  std::string FWhere;
  std::string FReason;
};

// What the last step of a walk must be: anything (its kind is the caller's
// matter, as it is without a walk), or a folder (FileError(Open, ENOTDIR)
// otherwise).
enum class TWalkEnd { Any, Folder };

// How one use of the walk judges the way.
struct TWalkPolicy {
  // Every folder on the way, from "/" to the one that holds the last step,
  // is closed to others; else UntrustedPathError.
  bool ClosedWay = false;
  // With ClosedWay: a folder of root's that everybody may write is accepted
  // on the way when its sticky bit is set, as /tmp has (nobody but root may
  // then rename or remove what root owns in it), but never as the folder
  // that holds the last step: anybody could take a name in it first.
  bool StickyAbove = false;
  // A link as the last name is followed as any other; else it is refused
  // (UntrustedPathError "<path> is a symbolic link"), whoever owns it.
  bool FollowLastLink = true;
  TWalkEnd Last = TWalkEnd::Any;
  // The last step itself is closed to others; else UntrustedPathError.
  bool ClosedLast = false;
  // A missing last name is no error: the walk ends with the folder that
  // would hold it, and no descriptor of the last step.
  bool MayBeMissing = false;
  // When not 0: a missing folder on the way, and a missing last name when
  // Last is Folder, is made (mkdirat in the folder opened before it) with
  // exactly this mode, whatever the umask, and then judged as if found. What
  // someone else made under that name meanwhile is judged as theirs.
  mode_t MakeFolders = 0;
};

struct TWalked {
  // The last step, O_PATH, never through a link; invalid when it was
  // missing (MayBeMissing).
  TFd Fd;
  // Of Fd; zero when it was missing.
  struct stat Stat {};
  // The folder that holds the last step, O_PATH; for "/" itself, "/".
  TFd Folder;
  // The last step's name in Folder; "." when the path ends at a folder
  // ("/", "." or "..").
  std::string Name;
  // The last step as an absolute path with every link resolved: on a way
  // closed to others it names the same file for as long as root (or the
  // process's user) leaves it so, for calls that take a path (dlopen).
  std::string Path;
  // The walk made the last step (MakeFolders).
  bool Made = false;
};

TWalked WalkPath(const std::string& APath, const TWalkPolicy& APolicy);

}  // namespace platform
