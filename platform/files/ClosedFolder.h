// A folder of the process's own that others must not be able to change or
// take the name of first: a producer's default work folder and the folder
// that holds it. Made by the process, or found again from an earlier run,
// and refused whenever someone else could have put it there or could change
// it.
//
// Guarantees:
// - The walk (files/PathWalk.h) with this policy: every folder from "/" to
//   the folder is closed to others; one above the folder's own parent may
//   be a sticky folder of root's that everybody may write, as /tmp is, but
//   the parent gets no such exception; links on the way are followed when
//   root (or the process's user) owns them, and a link at the name itself
//   never is, whatever it points to; the folder itself is closed to others.
//   Nobody but root and the process's user can then add, swap or remove
//   anything in it.
// - MakeClosedFolder makes every missing folder on the way, the folder
//   itself included, with mkdirat relative to the folder opened before it
//   and exactly the mode AMode (the umask does not narrow it), and judges
//   it as if found. A folder found keeps its mode. Anything that is not
//   closed is refused with UntrustedPathError, saying why, and left as it
//   is; a name that is no folder is FileError(Open, ENOTDIR).
// - IsClosedFolder asks the same question without making anything: false
//   also for a missing name or one that cannot be opened.
// Every descriptor is closed before the call returns. Any thread.
#pragma once

#include <sys/types.h>

#include <string>

#include "files/PathWalk.h"

namespace platform {

void MakeClosedFolder(const std::string& APath, mode_t AMode);

bool IsClosedFolder(const std::string& APath);

}  // namespace platform
