// Owned folders: the walk with the policy of a folder that a user fills, and
// the folder opened for reading through the descriptor that was judged.
#include "files/OwnedFolder.h"

#include <fcntl.h>

#include <cerrno>

namespace platform {

TOwnedFolder OpenOwnedFolder(const std::string& APath) {
  const TWalked walked = WalkPath(APath, {.FollowLastLink = true, .Last = TWalkEnd::Folder});
  TOwnedFolder folder;
  folder.Fd.Reset(::openat(walked.Fd.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.Fd.Valid()) throw FileError(TFileStep::Open, errno, APath);
  folder.Owner = walked.Stat.st_uid;
  folder.Group = walked.Stat.st_gid;
  return folder;
}

}  // namespace platform
