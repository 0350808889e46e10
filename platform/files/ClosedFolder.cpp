// Closed folders: the walk with the policy of a folder that only root (or
// the process's user) may have made and may change.
#include "files/ClosedFolder.h"

namespace platform {
namespace {

TWalkPolicy ClosedFolderPolicy(mode_t AMakeMode) {
  return {.ClosedWay = true,
          .StickyAbove = true,
          .FollowLastLink = false,
          .Last = TWalkEnd::Folder,
          .ClosedLast = true,
          .MakeFolders = AMakeMode};
}

}  // namespace

void MakeClosedFolder(const std::string& APath, mode_t AMode) { WalkPath(APath, ClosedFolderPolicy(AMode)); }

bool IsClosedFolder(const std::string& APath) {
  try {
    WalkPath(APath, ClosedFolderPolicy(0));
    return true;
  } catch (const FileError&) {
    return false;
  }
}

}  // namespace platform
