// Files and folders as the framework needs them.
//
// Guarantees:
// - RenameNoReplace never replaces: it is renameat2(RENAME_NOREPLACE), with
//   link() plus unlink() where the file system lacks that flag. A file that
//   appears under the new name at any moment before the move is kept, and
//   the move fails with EEXIST. Between file systems (EXDEV) the file is
//   copied to a temporary name beside the new one, flushed, linked into place
//   without replacing, its folder flushed, and only then is the old name
//   removed. Only a regular file is copied so: a symbolic link, a FIFO or a
//   device under the old name is refused, never followed or read. The copy
//   keeps the old file's read and write bits only, never an execute,
//   set-user-id or set-group-id bit, and belongs to the caller's
//   file-system identity.
// - ReadFolder does not descend anywhere; it reports what each entry is,
//   with symbolic links flagged, so that walks can refuse to follow links to
//   folders.
// - HasExclusiveAccess answers "would an exclusive open succeed": no other
//   descriptor, in this process or any other, is open on the file.
// - Every descriptor opened here is closed before the call returns, also
//   when it raises.
// Errors are FileError (files/FileError.h): the errno in code(), the step and
// the path. Every call may be made from any thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "files/FileError.h"

namespace platform {

using TFileTime = std::chrono::system_clock::time_point;

// A time of the file system (seconds and nanoseconds since 1970) as a
// TFileTime. The file system holds times that TFileTime cannot (ext4 goes
// to the year 2446, TFileTime to 2262): they are taken as its nearest end.
TFileTime FileTimeFromTimespec(int64_t ASeconds, int64_t ANanoSeconds);

struct TDirEntry {
  std::string Name;
  bool IsDirectory = false;  // the entry, or the target of a link, is a folder
  bool IsSymLink = false;
  bool IsRegular = false;    // a regular file under the name itself, never a link
  bool IsReadOnly = false;   // no write bit at all
  int64_t Size = 0;          // 0 for folders
  TFileTime LastWriteTime{};
  uid_t Owner = 0;           // of the entry itself, a link as a link
  gid_t Group = 0;           // of the entry itself
  mode_t Mode = 0;           // st_mode of the entry itself, its kind included
  uint64_t Links = 0;        // hard links of the entry itself
};

// The entries of a folder in the order the system returns them, without
// "." and "..". Throws when the folder cannot be opened.
std::vector<TDirEntry> ReadFolder(const std::string& AFolder);

// Links followed.
bool FileExists(const std::string& APath);       // exists and is not a folder
bool DirectoryExists(const std::string& APath);  // exists and is a folder
// Anything under the name, a dangling link included.
bool PathExists(const std::string& APath);
// A regular file under the name itself: false for a symbolic link (whatever
// it points to), a folder, a FIFO, a device or nothing.
bool IsRegularFile(const std::string& APath);

// Whether the caller, with its file-system identity (system/FileIdentity.h),
// may read the file APath and remove it from its folder: read access to the
// file itself (a link is not followed), write and search access to its
// folder. A folder whose sticky bit allows only the owners of a file or of
// the folder to remove it is not looked at.
bool MayReadAndRemove(const std::string& APath);
// The same for AName in the open folder AFolderFd.
bool MayReadAndRemoveAt(int AFolderFd, const std::string& AName);

// The bytes that the caller may still write to the file system of the
// folder APath (statvfs); FileError(Stat) when it cannot be asked.
int64_t FreeBytes(const std::string& APath);

// The size in bytes of the file APath, links followed; a folder is
// FileError(Stat, EISDIR). ENOENT or ENOTDIR in the error's code means "no
// such file".
int64_t FileSize(const std::string& APath);

// APath made absolute against the working folder, "." and ".." resolved
// lexically; links are not resolved.
std::string AbsolutePath(const std::string& APath);

// Makes the folder APath and every missing parent; nothing when it exists.
// Raises when it cannot be made, or when APath names something that is no
// folder (a file, or a link to one).
void ForceDirectories(const std::string& APath);

// The whole content of the file APath, read to its end through one
// descriptor: either every byte or an exception, never a short read taken
// for the whole. ENOENT or ENOTDIR in the error's code means "no such file".
// With ARegularOnly the last component is not followed and the open never
// blocks: a symbolic link (ELOOP), a FIFO, a socket or a device (EINVAL) is
// refused and never read, so that a name in a folder that others fill can
// neither lead elsewhere nor hold the caller.
std::string ReadFileBytes(const std::string& APath, bool ARegularOnly = false);

// The rest of the open file AFd, read to its end; APath names it in errors.
// With AMaxBytes of 0 or more, a file with more bytes than that is
// FileError(Read, EFBIG), and no more than AMaxBytes are ever held.
std::string ReadOpenFile(int AFd, const std::string& APath, int64_t AMaxBytes = -1);

// With ACopyAcrossFileSystems clear, a move to another file system fails
// with EXDEV instead of copying. AGiveUp, when given, is asked while such a
// copy runs; true abandons it with ECANCELED, the old file untouched and no
// temporary file left.
void RenameNoReplace(const std::string& AOldName, const std::string& ANewName, bool ACopyAcrossFileSystems = true,
                     const std::function<bool()>& AGiveUp = nullptr);

// Tests: while the object lives, every RenameNoReplace that may copy takes
// its move for one between file systems, as if renameat2 said EXDEV.
class TScopedCrossFileSystemMoves {
 public:
  TScopedCrossFileSystemMoves();
  ~TScopedCrossFileSystemMoves();
  TScopedCrossFileSystemMoves(const TScopedCrossFileSystemMoves&) = delete;
  TScopedCrossFileSystemMoves& operator=(const TScopedCrossFileSystemMoves&) = delete;
};

// unlink(2).
void DeleteFile(const std::string& APath);

// Takes the execute, set-user-id, set-group-id and sticky bits from the
// regular file AName in the open folder AFolderFd (or AT_FDCWD), so that a
// file that a service renames is no program; nothing when it has none, or
// is no regular file (a link is never followed, and a link's own bits mean
// nothing). APath names the file in errors: FileError (Open, Stat or Write).
void DropProgramBits(int AFolderFd, const std::string& AName, const std::string& APath);
void DropProgramBits(const std::string& APath);

// True when no descriptor is open on the file anywhere. A write lease is
// taken and given back at once: the kernel grants it only while nobody else
// holds the file open. Where the lease cannot be used (no CAP_LEASE, a file
// system without leases) NoProcessHoldsOpen decides instead. False for a
// missing file or one that cannot be opened for reading.
bool HasExclusiveAccess(const std::string& APath);

// The fallback: no /proc/<pid>/fd entry of any visible process names the
// same device and inode. Without root only the caller's own processes are
// visible.
bool NoProcessHoldsOpen(const std::string& APath);
// The same for the file of AFile's device and inode.
bool NoProcessHoldsOpen(const struct stat& AFile);

// HasExclusiveAccess for AName in the open folder AFolderFd (or AT_FDCWD);
// with ANoFollow a symbolic link at the name is refused (false).
bool HasExclusiveAccessAt(int AFolderFd, const std::string& AName, bool ANoFollow);

// Fills AEntry with what lies under AName in the open folder AFolderFd, the
// name itself stat'ed (a link as a link, its target only for IsDirectory,
// Size and the times); false when nothing has the name.
bool StatEntry(int AFolderFd, const std::string& AName, TDirEntry& AEntry);

struct TFileTimes {
  TFileTime Created;  // the birth time where the file system keeps one, else the last write
  TFileTime LastAccessed;
  TFileTime LastWritten;
};

// The times of the file through statx on an open descriptor. False, with
// ATimes untouched, when the file cannot be opened for reading.
bool GetFileTimes(const std::string& APath, TFileTimes& ATimes);
// The same for an open descriptor.
bool GetOpenFileTimes(int AFd, TFileTimes& ATimes);

}  // namespace platform
