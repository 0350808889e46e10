// Replacing a file's whole content so that no reader ever sees half of it:
// the short form of a staged file (files/StagedFile.h) for contents held in
// memory, with both flushes and a plain replace.
//
// A reader therefore sees the old file or the new one, never a mixture, and
// a failure at any step leaves the old file as it was and no temporary file
// behind. A replaced file keeps its permission bits; a new one gets 0666
// less the umask. A symbolic link at the target's name is replaced by a
// regular file. The target's folder must exist. This does not serialise
// writers: two writers of one file must agree on a lock of their own (see
// inifile).
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// Throws platform::FileError (a std::system_error naming the file) when the
// file cannot be created, written, flushed or renamed into place. Any thread.
void ReplaceFileContents(const std::string& AFileName, std::string_view ABytes);

}  // namespace platform
