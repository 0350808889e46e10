// A folder that others fill, opened by a service that runs as root, and its
// owner, whose rights the service takes on to work in it
// (system/FileIdentity.h).
//
// Guarantees:
// - OpenOwnedFolder walks the path one name at a time, each relative to the
//   folder opened before it, so that nothing swapped on the way meanwhile is
//   looked up twice. A symbolic link on the way is followed only when root
//   owns it: a link that anybody else owns is refused with
//   UntrustedLinkError naming the link, since its owner could point it at
//   any folder of root's. The folder at the end is opened without following
//   anything further, and its owner and group are those of that very folder.
// - Anything that is no folder at the end is FileError(Open, ENOTDIR); a
//   missing name ENOENT; more than 40 links ELOOP.
// - The descriptor is closed with the object.
// Any thread.
#pragma once

#include <sys/types.h>

#include <string>

#include "files/FileError.h"
#include "system/Fd.h"

namespace platform {

struct TOwnedFolder {
  TFd Fd;  // read-only, a folder
  uid_t Owner = 0;
  gid_t Group = 0;
};

class UntrustedLinkError : public FileError {
 public:
  // APath names the link as the walk met it.
  explicit UntrustedLinkError(const std::string& APath, uid_t AOwner);
  uid_t Owner() const { return FOwner; }

 private:
  uid_t FOwner;
};

TOwnedFolder OpenOwnedFolder(const std::string& APath);

}  // namespace platform
