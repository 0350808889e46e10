// A folder of the process's own inside a folder that everybody may write
// ($TMPDIR): made by the process, or found again from an earlier run, and
// refused whenever someone else could have put it there or could change it.
//
// Guarantees:
// - "Closed" means: a folder under the name itself (a symbolic link at the
//   name is never followed, whatever it points to), owned by the process's
//   effective user, with no write bit for others, and a group write bit
//   only when the group is the process's effective group. Nobody but that
//   user can then add, swap or remove anything in it.
// - MakeClosedFolder makes the folder's missing parents as ForceDirectories
//   does (links on the way to the parent are followed: that path is the
//   environment's), then the folder itself with mkdirat relative to the
//   opened parent and exactly the mode AMode (the umask does not narrow
//   it). A name that exists already is opened with O_NOFOLLOW and
//   O_DIRECTORY, never blocking, and looked at through that descriptor; a
//   folder made earlier keeps its mode. Anything that is not closed is
//   refused with NotClosedFolderError, saying why, and is left as it is.
// - IsClosedFolder asks the same question without making anything: false
//   also for a missing name or one that cannot be opened.
// Every descriptor is closed before the call returns. Any thread.
#pragma once

#include <sys/types.h>

#include <string>

#include "files/FileError.h"

namespace platform {

// Path() is the folder; Reason() says why it is refused, e.g. "it belongs to
// user 65534, not to user 0 that the process runs as".
class NotClosedFolderError : public FileError {
 public:
  NotClosedFolderError(const std::string& APath, const std::string& AReason);
  const std::string& Reason() const { return FReason; }

 private:
  std::string FReason;
};

void MakeClosedFolder(const std::string& APath, mode_t AMode);

bool IsClosedFolder(const std::string& APath);

}  // namespace platform
