// Files that a service running as root may take its settings or its code
// from: only files that root owns and that no one but root can change.
//
// A file is trusted when every step on the way from "/" to it is:
// - a folder that belongs to root and that no one else may write: no write
//   bit for others, and a group write bit only when the group is root's.
//   A folder above the file's own may instead be writable by all when its
//   sticky bit is set, as /tmp is: no one but root may then rename or remove
//   what root owns in it. The file's own folder gets no such exception.
// - a symbolic link that belongs to root. It is followed, and the way to
//   its target is checked by the same rules; at most 40 links (ELOOP).
// - last, the file itself: it belongs to root, with the same rule for its
//   write bits, and the folder that holds it may not be written by others
//   even with a sticky bit. What kind of file it is (a folder, a FIFO) is
//   left to the caller, which meets it as it would meet it unchecked.
// Each step is opened without following a link, relative to the folder
// checked before it, and then looked at through that descriptor, so that a
// name swapped meanwhile cannot lead past the check. Since no one but root
// can change anything on a trusted way, the path that TrustedFilePath
// returns names the same file for as long as root leaves it so.
//
// Errors are FileError (files/FileError.h): a step that does not exist is
// FileError(Open, ENOENT or ENOTDIR) on the path asked for; a way that is
// not trusted is UntrustedFileError. Every call may be made from any thread.
#pragma once

#include <string>

#include "files/FileError.h"

namespace platform {

// A file refused because someone other than root may change it or the way
// to it. Path() is the file asked for; Reason() names the step at fault and
// why, e.g. "the folder /srv/halvora belongs to user 1000, not to root".
class UntrustedFileError : public FileError {
 public:
  UntrustedFileError(const std::string& APath, const std::string& AReason);
  const std::string& Reason() const { return FReason; }

 private:
  std::string FReason;
};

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
