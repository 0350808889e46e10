// A folder that others fill, opened by a service that runs as root, and its
// owner, whose rights the service takes on to work in it
// (system/FileIdentity.h).
//
// Guarantees:
// - The walk (files/PathWalk.h) with this policy: the folders on the way are
//   anybody's, but a symbolic link on the way, or at the end, is followed
//   only when root owns it: a link that anybody else owns is refused with
//   UntrustedPathError, whose Where() names the link, since its owner could
//   point it at any folder of root's.
// - The folder at the end is opened without following anything further, and
//   its owner and group are those of that very folder.
// - Anything that is no folder at the end is FileError(Open, ENOTDIR); a
//   missing name ENOENT; more than 40 links ELOOP.
// - The descriptor is closed with the object.
// Any thread.
#pragma once

#include <sys/types.h>

#include <string>

#include "files/PathWalk.h"
#include "system/Fd.h"

namespace platform {

struct TOwnedFolder {
  TFd Fd;  // read-only, a folder
  uid_t Owner = 0;
  gid_t Group = 0;
};

TOwnedFolder OpenOwnedFolder(const std::string& APath);

}  // namespace platform
