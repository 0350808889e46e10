// The file under a file log target: an append-only file that one writer
// holds at a time. Rotation renames it with files/Files.h RenameNoReplace.
//
// TLockedLogFile opens a file for appending (creating it when missing) and
// holds an exclusive flock(2) on it for as long as the object lives. Others
// may read the file while it is written, but a second TLockedLogFile on the
// same file, in this process or another, fails to open: the lock belongs to
// the open file, not to the process. The lock is advisory; only writers
// that use this class respect it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "files/FileError.h"
#include "system/Fd.h"

namespace platform {

// A file that could not be opened, locked or written: the file layer's error
// (step, path, errno), with the message a log target reports as its
// failure's: "Cannot open file "<path>". <reason>".
class LogFileError : public FileError {
 public:
  LogFileError(TFileStep AStep, int AErrno, const std::string& APath, std::string AMessage)
      : FileError(AStep, AErrno, APath, std::move(AMessage)) {}
};

class TLockedLogFile {
 public:
  // Throws LogFileError when the file cannot be opened or created, or when
  // another writer holds its lock. Does not wait for the lock.
  explicit TLockedLogFile(const std::string& APath);
  // The destructor closes the file, which releases the lock.
  TLockedLogFile(const TLockedLogFile&) = delete;
  TLockedLogFile& operator=(const TLockedLogFile&) = delete;

  // The file's size in bytes. Throws LogFileError.
  uint64_t Size() const;
  // Appends all of ABytes at the end of the file, handing them to the
  // system before it returns (no fsync). Throws LogFileError.
  void Append(std::string_view ABytes);

 private:
  std::string FPath;
  TFd FHandle;
};

}  // namespace platform
