// A file written under a hidden name beside its target and put in place
// with one rename, so that no reader ever sees half of it: the one way the
// system writes a whole file (INI and RMF files, requests and orders for
// device software, copies of images, files moved between file systems).
//
//   TStagedFile file(target);             // or with TStagedFileOptions
//   file.Write(bytes);                    // or copy into file.Fd()
//   file.Commit(TCommit::NoReplace);      // or TCommit::Replace
//
//   ReplaceFileContents(target, bytes);   // the same for bytes in memory,
//                                         // with the default options and
//                                         // TCommit::Replace
//
// Guarantees:
// - The constructor creates a new file "<folder>/.<name>.<16 hex digits>.tmp"
//   in the target's folder with O_EXCL, never opening a file that exists.
//   The leading "." keeps it out of every mask the system reads ("*.rmf",
//   "*.JRQ", ...). The target's folder must exist.
// - Until Commit nothing under the target's name changes. An object that
//   goes without a successful Commit removes its temporary file, so a
//   failure at any step leaves neither a partial file nor a stray one.
// - Commit(Replace) puts the file over whatever has the target's name, in one
//   step. Commit(NoReplace) never replaces: a file that has the name at the
//   moment of the move is kept and Commit fails with EEXIST.
// - A new file gets mode 0666 less the umask; a regular file at the target
//   hands its permission bits on to the file that replaces it, unless
//   SetMode says otherwise. Whatever the mode comes from, only read and
//   write bits are kept: no file written here is ever a program, let alone
//   one that runs as its owner (no execute, set-user-id, set-group-id or
//   sticky bit). Ownership is the writer's file-system identity.
// - With FlushFile (the default) the bytes are on the disk before the name
//   points to them; with FlushFolder (the default) the folder is flushed
//   after the rename, so that the name is on the disk too. A failed flush of
//   the folder is not reported: the file is in place by then.
// - A symbolic link at the target's name is replaced by the new file, or,
//   with ThroughLink, followed: the file it points to is the one replaced.
// Errors are FileError (files/FileError.h) naming the target and the step:
// Create (the temporary file), Write (writing, mode, flush, close), Rename.
// One object is used by one thread at a time; objects for the same target
// may be used at once (the last Replace wins, the first NoReplace).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "files/FileError.h"
#include "files/Files.h"
#include "system/Fd.h"

namespace platform {

enum class TCommit { Replace, NoReplace };

struct TStagedFileOptions {
  bool ThroughLink = false;
  bool FlushFile = true;
  bool FlushFolder = true;
};

class TStagedFile {
 public:
  // How many temporary names are tried before the constructor gives up with
  // EEXIST; with 64 random bits only a folder full of leftovers gets there.
  static constexpr int TemporaryNameAttempts = 10;

  explicit TStagedFile(const std::string& ATarget, const TStagedFileOptions& AOptions = {});
  // Removes the temporary file unless committed. Never throws.
  ~TStagedFile();
  TStagedFile(const TStagedFile&) = delete;
  TStagedFile& operator=(const TStagedFile&) = delete;

  // The name Commit puts the file under: the target, or with ThroughLink
  // the file its link points to.
  const std::string& Target() const { return FTarget; }
  const std::string& TemporaryName() const { return FTemporary; }
  // The open temporary file, for writers of their own (copy_file_range,
  // pwrite); -1 once closed.
  int Fd() const { return FFile.Get(); }

  // The read and write bits of AMode; see above.
  void SetMode(mode_t AMode);
  // The permission bits the temporary file was created with: 0666 less the
  // umask.
  mode_t CreatedMode() const { return FCreatedMode; }
  // Appends ABytes.
  void Write(std::string_view ABytes);
  // Flushes (with FlushFile) and closes the file without putting it in
  // place yet, for callers with a step between the last byte and the
  // rename. Commit does it when it has not been done.
  void Close();
  // Puts the file in place; see above. After it the object holds nothing.
  void Commit(TCommit ACommit);

 private:
  TStagedFileOptions FOptions;
  std::string FTarget;
  std::string FTemporary;
  TFd FFile;
  mode_t FCreatedMode = 0644;
  int64_t FWritten = 0;
  bool FCommitted = false;
};

// The whole content of AFileName made ABytes: a staged file with the default
// options, committed with TCommit::Replace, so that every guarantee above
// holds (a link at the name is replaced, not followed). Raises FileError as
// the staged file does. Any thread.
void ReplaceFileContents(const std::string& AFileName, std::string_view ABytes);

// Flushes the folder APath, so that the names in it are on the disk too.
// Raises FileError: Open when the folder cannot be opened, else Flush.
void FlushFolder(const std::string& APath);

// Whether AName (a name without folder) is that of a staged file's
// temporary: "." + name + "." + 16 lower-case hex digits + ".tmp".
bool IsStagedTemporaryName(const std::string& AName);

// Removes what writers that ended left behind: the staged files' temporaries
// in AFolder (with ARecursive also in the folders below it, never through a
// link) that are regular files, were last written before AWrittenBefore and
// are open in no process, so that a copy still being written elsewhere is
// never taken. Returns the full names removed. A folder that cannot be read,
// or a file that cannot be removed, is passed over.
std::vector<std::string> RemoveStaleTemporaries(const std::string& AFolder, bool ARecursive,
                                                TFileTime AWrittenBefore);

// Tests: while the object lives, AOnFlush hears of every flush that
// succeeded, on the thread that made it: the bytes of a staged file (named
// by its target) and a folder (FlushFolder, also Commit's). Calls from
// several threads are serialised.
class TScopedFlushWatch {
 public:
  enum class TFlush { File, Folder };
  explicit TScopedFlushWatch(std::function<void(TFlush AFlush, const std::string& APath)> AOnFlush);
  ~TScopedFlushWatch();
  TScopedFlushWatch(const TScopedFlushWatch&) = delete;
  TScopedFlushWatch& operator=(const TScopedFlushWatch&) = delete;
};

}  // namespace platform
