// Copying whole files and taking their MD5 digests.
//
// Guarantees:
// - CopyIntoPlace never leaves a partial file under the destination's name:
//   it copies into a staged file (files/StagedFile.h) beside the
//   destination, which takes the destination's name only when every byte is
//   written; until then an existing destination keeps its old content, and
//   a failure leaves no temporary file. When replacing, a destination that
//   is a symbolic link is written through: the file it points to is
//   replaced. Without replacing, anything under the destination's name, a
//   link included, makes the copy fail with EEXIST.
// - Exactly the source's size as it was when it was opened is copied; a
//   source that shrinks meanwhile is a read error.
// - The copy runs in the kernel (copy_file_range) where it can; asked for a
//   digest, it hashes the source on a second thread while it copies, and
//   asked for the destination's, reads the destination back on a third.
// Errors are FileError (files/FileError.h), which says which step failed.
// Any thread; one TSourceFile is used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "files/FileError.h"
#include "system/Fd.h"

namespace platform {

// A file opened for reading (no sharing modes exist here: other processes
// may go on reading and writing it).
class TSourceFile {
 public:
  // FileError(Open). With ARegularOnly the last component is not followed
  // and the open never blocks: a symbolic link (ELOOP), a FIFO or a device
  // (EINVAL) is refused.
  explicit TSourceFile(const std::string& APath, bool ARegularOnly = false);
  // The file AFd, opened by the caller (TFolder::OpenRegularFile, say);
  // APath names it in errors and messages.
  TSourceFile(TFd AFd, const std::string& APath);

  int Fd() const { return FFd.Get(); }
  int64_t Size() const { return FSize; }
  mode_t Mode() const { return FMode; }
  const std::string& Path() const { return FPath; }
  // The same device and inode as APath; false when APath cannot be looked up.
  bool IsSameFileAs(const std::string& APath) const;

 private:
  std::string FPath;
  TFd FFd;
  int64_t FSize = 0;
  mode_t FMode = 0;
  dev_t FDevice = 0;
  ino_t FInode = 0;
};

struct TCopyOptions {
  bool Replace = true;          // over ADest in one step; else fail with EEXIST and keep ADest
  bool WithDigest = false;      // return the MD5 of the copied bytes
  bool Flush = false;           // the copy's bytes on the disk before it takes ADest's name
  bool FlushFolder = false;     // and the folder after it, so that the name is on the disk too
  // The source's read and write bits, else those of the destination it
  // replaces, else the default; never an execute, set-user-id or
  // set-group-id bit (files/StagedFile.h).
  bool KeepSourceMode = false;
  // rw-r--r-- less the umask, whatever mode the source or a replaced
  // destination has: a file that must not inherit its source's rights.
  bool NewFileMode = false;
  // Runs once every byte is written, just before the rename; an exception
  // from it ends the copy, the temporary file removed.
  std::function<void()> BeforePlacing = nullptr;
  // Asked between parts of the copy; true abandons it with
  // FileError(Write, ECANCELED), the temporary file removed.
  std::function<bool()> GiveUp = nullptr;
  // When given, receives the MD5 of the destination as read back from its
  // file, through a descriptor of its own (never from the bytes the copy
  // wrote), on a thread of its own that follows the copy part by part, so
  // that it costs hardly more time than the copy and the source's digest.
  // A failed read back is FileError(Read) naming the destination.
  std::string* DestinationDigest = nullptr;
};

// Returns the digest as 32 lower-case hexadecimal digits when asked, else "".
std::string CopyIntoPlace(const TSourceFile& ASource, const std::string& ADest, const TCopyOptions& AOptions);

// The MD5 digest of the whole file, 32 lower-case hexadecimal digits.
std::string FileMD5(const std::string& APath);

// Tests: while the object lives, every copy fails with AErrno once it has
// written AAfterBytes bytes, as a full disk would make it; with
// AStagedWritesToo, so does every staged write (the whole-file writes of
// INI files and device files).
class TScopedWriteFault {
 public:
  TScopedWriteFault(int64_t AAfterBytes, int AErrno, bool AStagedWritesToo = false);
  ~TScopedWriteFault();
  TScopedWriteFault(const TScopedWriteFault&) = delete;
  TScopedWriteFault& operator=(const TScopedWriteFault&) = delete;
};
// The error that a TScopedWriteFault gives a staged file written up to
// ABytes bytes; 0 without one, or below its bound.
int StagedWriteFaultAt(int64_t ABytes);

}  // namespace platform
