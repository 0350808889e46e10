// Making a folder whose place must already be there: only the last name of
// the path is made, never a missing parent. A folder on a share, named below
// the share's mount point, is then not made on the file system beneath an
// empty mount point while the share is not mounted yet; the caller finds the
// folder missing instead and says so.
#pragma once

#include <string>

namespace platform {

// Nothing when APath is a folder (or a link to one). Otherwise makes it,
// mode 0777 less the umask. Raises FileError (TFileStep::CreateFolder) when
// it cannot be made: ENOENT when its parent is missing, ENOTDIR when the
// parent or APath itself is something other than a folder. A trailing "/"
// is allowed.
void MakeFolderInExistingParent(const std::string& APath);

}  // namespace platform
