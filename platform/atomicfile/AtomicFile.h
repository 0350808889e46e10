// Replacing a file's whole content so that no reader ever sees half of it.
//
// The bytes are written to a new file in the same folder whose name begins
// with "." (so that no mask such as "*.rmf" or "*.processing" takes it),
// flushed to the disk with fsync, and then renamed over the target; the
// folder is flushed as well. A reader therefore sees the old file or the new
// one, never a mixture, and a failure at any step leaves the old file as it
// was and no temporary file behind.
//
// A replaced file keeps its permission bits; a new one gets 0666 less the
// umask, as a plainly created file would. Ownership is that of the writer,
// and a symbolic link at the target's name is replaced by a regular file.
// The target's folder must exist. This does not serialise writers: two
// writers of one file must agree on a lock of their own (see inifile).
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// Throws std::system_error, with a message naming the file, when the file
// cannot be created, written, flushed or renamed into place.
void ReplaceFileContents(const std::string& AFileName, std::string_view ABytes);

}  // namespace platform
