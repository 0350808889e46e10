// The folder of a path whose parent exists.
#include "files/LeafFolder.h"

#include <sys/stat.h>

#include <cerrno>

#include "files/FileError.h"
#include "files/Files.h"

namespace platform {

void MakeFolderInExistingParent(const std::string& APath) {
  if (DirectoryExists(APath)) return;
  std::string folder = APath;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // mkdir makes one name, and fails with ENOENT where the parent is missing.
  if (::mkdir(folder.c_str(), 0777) == 0) return;
  const int error = errno;
  // Made meanwhile by someone else, or something other than a folder there.
  if (error == EEXIST && DirectoryExists(APath)) return;
  throw FileError(TFileStep::CreateFolder, error == EEXIST ? ENOTDIR : error, APath);
}

}  // namespace platform
