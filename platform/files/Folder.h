// A folder opened once, and every step in it made relative to that opening,
// for folders that other users fill (the books folder and its sub-folders).
//
// Guarantees:
// - Open follows links (the path is the administrator's, from halvora.conf);
//   OpenSub never does: a sub-folder is opened with O_NOFOLLOW relative to
//   its parent, so a folder swapped for a symbolic link, before or after the
//   listing, is refused (FileError with ELOOP or ENOTDIR) and nothing is done
//   through it.
// - Every call on a name works in the folder that was opened, whatever is
//   renamed or swapped in the tree meanwhile: the *at() calls on the folder's
//   descriptor, and AccessPath for path-based components (a path through
//   /proc/self/fd that the kernel resolves from that descriptor, never from
//   the folder's name). A name is one component: a "/" in it, "." or ".."
//   is refused with EINVAL.
// - No call follows a link at the name itself or blocks on what lies there
//   (a FIFO, a device, a file another holds open).
// - Rename never replaces: renameat2(RENAME_NOREPLACE), with linkat plus
//   unlinkat where the file system lacks the flag; both names in this
//   folder.
// - What the calls do is checked with the file-system identity of the
//   calling thread (system/FileIdentity.h), so that a caller that acts for
//   a file's owner can do no more than that owner could. Only the folder's
//   descriptor, opened when the object was made, is the opener's.
// Errors are FileError (files/FileError.h) naming the folder's path and the
// name. Objects are immutable once made; any thread may use them.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/Files.h"
#include "system/Fd.h"

namespace platform {

class TFolder;
using TFolderPtr = std::shared_ptr<const TFolder>;

class TFolder {
 public:
  // Opens the folder APath, links followed.
  static TFolderPtr Open(const std::string& APath);
  // Opens the sub-folder AName of this folder, never through a link.
  TFolderPtr OpenSub(const std::string& AName) const;

  // The folder's path as it was opened, ending with "/": for log lines and
  // for callers that get names, never for steps in the folder.
  const std::string& Path() const { return FPath; }
  // A path that leads to AName in this very folder, for components that take
  // paths (the INI layer, staged files). Valid while this object lives.
  std::string AccessPath(const std::string& AName) const;

  // Hands AEntry each entry, as ReadFolder gives them, stat'ed without
  // following a link, one at a time: a folder of many names costs no more
  // memory than one.
  void List(const std::function<void(const TDirEntry& AEntry)>& AEntry) const;
  // The entry AName itself (a link as a link); nullopt when there is none.
  std::optional<TDirEntry> Entry(const std::string& AName) const;
  // Anything under the name, a link that leads nowhere included.
  bool Exists(const std::string& AName) const { return Entry(AName).has_value(); }
  // A regular file under the name itself with no second hard link.
  bool IsSingleRegularFile(const std::string& AName) const;

  void Rename(const std::string& AOldName, const std::string& ANewName) const;
  // unlinkat; false when nothing had the name.
  bool Delete(const std::string& AName) const;
  // The regular file AName opened for reading, never through a link and
  // without blocking; anything else under the name is FileError(Open) with
  // ELOOP (a link) or EINVAL.
  TFd OpenRegularFile(const std::string& AName) const;
  // The whole regular file AName, as OpenRegularFile opens it; one larger
  // than AMaxBytes is FileError(Read, EFBIG) and is never read whole.
  std::string ReadFile(const std::string& AName, int64_t AMaxBytes) const;
  // Takes the execute, set-user-id, set-group-id and sticky bits from the
  // regular file AName, so that it is no program; nothing when it has none,
  // or is no regular file (a link's own bits mean nothing, and it is never
  // followed).
  void DropProgramBits(const std::string& AName) const;
  // MayReadAndRemove for AName (files/Files.h): with the calling thread's
  // file-system identity, AName may be read and this folder written.
  bool MayReadAndRemove(const std::string& AName) const;
  // HasExclusiveAccess for AName: the file is opened without following a
  // link and without blocking.
  bool HasExclusiveAccess(const std::string& AName) const;
  // GetFileTimes for AName, never through a link.
  bool GetFileTimes(const std::string& AName, TFileTimes& ATimes) const;

  TFolder(TFd AFd, std::string APath);

 private:
  TFd FFd;
  std::string FPath;
};

// APath for a message: a path from AccessPath with the folder's own path in
// place of its /proc part; any other path as it is.
std::string ReadablePath(const std::string& APath);

// The user the process runs as (geteuid): the owner of every file it makes.
uid_t ProcessUserId();

}  // namespace platform
