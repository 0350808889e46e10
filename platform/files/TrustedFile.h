// Files that a service running as root may take its settings or its code
// from (halvora.conf, the vendor library): only files that root owns and
// that no one but root can change, on a way that no one but root can change.
//
// The policy of the walk (files/PathWalk.h): every folder from "/" to the
// file is closed to others; one above the file's own folder may instead be
// a sticky folder of root's that everybody may write, as /tmp is, but the
// file's own folder gets no such exception; links on the way and at the end
// are followed when root owns them; the file itself is closed to others.
// What kind of file it is (a folder, a FIFO) is left to the caller, which
// meets it as it would meet it unchecked. Since no one but root can change
// anything on a trusted way, the path that TrustedFilePath returns names the
// same file for as long as root leaves it so.
//
// Errors are FileError (files/FileError.h): a step that does not exist is
// FileError(Open, ENOENT or ENOTDIR) on the path asked for; a way that is
// not trusted is UntrustedPathError, whose Reason() names the step at fault
// and why, e.g. "the folder /srv/halvora belongs to user 1000, not to root".
// Every call may be made from any thread.
#pragma once

#include <string>

#include "files/PathWalk.h"

namespace platform {

// Whether the process acts with root's rights on files: its effective user
// is root.
bool RunsAsRoot();

// The file APath with every link resolved, once the whole way to it is
// trusted. A relative APath is taken against the working folder.
std::string TrustedFilePath(const std::string& APath);

// The file that the process may use under the name APath: when it runs as
// root, TrustedFilePath(APath); otherwise APath as it is, unchecked, since
// the process can then do no more than its user could anyway.
std::string CheckedFilePath(const std::string& APath);

// The whole content of the file APath as ReadFileBytes reads it; when the
// process runs as root, only of a trusted file, read through its resolved
// path.
std::string ReadCheckedFileBytes(const std::string& APath);

}  // namespace platform
