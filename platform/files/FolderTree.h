// A folder and all it holds, as the cleanup of old work folders needs it:
// its creation time, and its deletion, neither ever leaving the folder
// through a symbolic link.
//
// Guarantees:
// - FolderCreationTime reads the folder itself through statx, without
//   following a link: a symbolic link (to a folder or not), a file or
//   anything but a folder raises FileError(Stat) with ENOTDIR. The time is
//   the birth time where the file system keeps one, else the last write.
// - DeleteFolderTree works on descriptors (openat with O_NOFOLLOW and
//   O_DIRECTORY, then unlinkat), so it goes down only into real folders,
//   also when a folder is swapped for a link while it runs. A symbolic link
//   inside the tree is deleted as a link; what it points to is never
//   touched. What cannot be deleted (a file without the rights, a folder
//   that is not empty because of it) is passed over, and the rest goes.
// Errors are FileError (files/FileError.h). Every call may be made from any
// thread.
#pragma once

#include <string>

#include "files/Files.h"

namespace platform {

TFileTime FolderCreationTime(const std::string& AFolder);

// Deletes AFolder with all its files and sub-folders; true when nothing of
// it is left. Raises when AFolder itself is no folder (a symbolic link to one
// included) or cannot be opened; whatever cannot be deleted below it is only
// reported by the result.
bool DeleteFolderTree(const std::string& AFolder);

}  // namespace platform
