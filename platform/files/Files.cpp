// Linux side of the file layer that every other component builds on. Its
// promises rest on a few kernel calls chosen for them: renameat2 with
// RENAME_NOREPLACE, or link() where a file system lacks the flag, so that a
// rename never replaces a book that arrived meanwhile; a copy between file
// systems that is linked into place without replacing and flushed before the
// old name goes; fstatat without following links, so that a walk can tell a
// link from what it points to; and a write lease, so that "would an exclusive
// open succeed" is asked without disturbing the holder. Every descriptor and
// folder stream belongs to an object, so none outlives its call.
#include "files/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "system/Fd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "files/FileCopy.h"
#include "files/FileError.h"
#include "files/StagedFile.h"

namespace platform {
namespace {

// Closes an opendir stream however the walk ends.
struct TCloseDir {
  void operator()(DIR* ADir) const { ::closedir(ADir); }
};
using TDirStream = std::unique_ptr<DIR, TCloseDir>;

std::atomic<int> gCrossFileSystemMoves{0};

std::string FolderOf(const std::string& APath) {
  const auto slash = APath.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : APath.substr(0, slash);
}

// A move between file systems: the copy is linked into place without
// replacing before the old name goes, so a failure leaves the old file and
// no partial new one. The copy and its folder are on the disk before the
// old file is removed, so that a crash cannot lose both.
void MoveAcrossFileSystems(const std::string& AOldName, const std::string& ANewName,
                           const std::function<bool()>& AGiveUp) {
  {
    // A rename moves a name, never what a link points to; copying a link's
    // target, or waiting on a FIFO, would be neither.
    TSourceFile source(AOldName, true);
    CopyIntoPlace(source, ANewName,
                  TCopyOptions{.Replace = false, .Flush = true, .KeepSourceMode = true, .GiveUp = AGiveUp});
  }
  FlushFolder(FolderOf(ANewName));
  if (::unlink(AOldName.c_str()) != 0) throw FileError(TFileStep::Delete, errno, AOldName);
}

}  // namespace

std::vector<TDirEntry> ReadFolder(const std::string& AFolder) {
  const TDirStream dir(::opendir(AFolder.c_str()));
  if (!dir) throw FileError(TFileStep::List, errno, AFolder);
  std::vector<TDirEntry> entries;
  const int dirFd = ::dirfd(dir.get());
  errno = 0;
  while (dirent* e = ::readdir(dir.get())) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    TDirEntry entry;
    entry.Name = name;
    // An entry that went between readdir and stat is no longer there.
    if (StatEntry(dirFd, name, entry)) entries.push_back(std::move(entry));
    errno = 0;
  }
  if (const int readError = errno; readError != 0) throw FileError(TFileStep::List, readError, AFolder);
  return entries;
}

bool StatEntry(int AFolderFd, const std::string& AName, TDirEntry& AEntry) {
  struct stat st {};
  if (::fstatat(AFolderFd, AName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  AEntry.Name = AName;
  AEntry.IsRegular = S_ISREG(st.st_mode);
  AEntry.Owner = st.st_uid;
  AEntry.Group = st.st_gid;
  AEntry.Mode = st.st_mode;
  AEntry.Links = static_cast<uint64_t>(st.st_nlink);
  if (S_ISLNK(st.st_mode)) {
    AEntry.IsSymLink = true;
    struct stat target {};
    if (::fstatat(AFolderFd, AName.c_str(), &target, 0) == 0) st = target;
  }
  AEntry.IsDirectory = S_ISDIR(st.st_mode);
  AEntry.IsReadOnly = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  AEntry.Size = AEntry.IsDirectory ? 0 : static_cast<int64_t>(st.st_size);
  AEntry.LastWriteTime = FileTimeFromTimespec(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return true;
}

TFileTime FileTimeFromTimespec(int64_t ASeconds, int64_t ANanoSeconds) {
  using TDuration = TFileTime::duration;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(TDuration::max()).count() - 1;
  const int64_t whole = std::clamp<int64_t>(ASeconds, -seconds, seconds);
  const int64_t nanos = std::clamp<int64_t>(ANanoSeconds, 0, 999999999);
  // Each part in TFileTime's own unit, which holds the sum.
  return TFileTime(std::chrono::duration_cast<TDuration>(std::chrono::seconds(whole)) +
                   std::chrono::duration_cast<TDuration>(std::chrono::nanoseconds(nanos)));
}

bool FileExists(const std::string& APath) {
  struct stat st {};
  return !APath.empty() && ::stat(APath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& APath) {
  struct stat st {};
  return !APath.empty() && ::stat(APath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& APath) {
  struct stat st {};
  return !APath.empty() && ::lstat(APath.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& APath) {
  struct stat st {};
  return !APath.empty() && ::lstat(APath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool MayReadAndRemove(const std::string& APath) {
  // AT_EACCESS: the kernel checks the thread's file-system identity, where
  // plain access(2) would check the real user, root.
  return !APath.empty() && ::faccessat(AT_FDCWD, APath.c_str(), R_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0 &&
         ::faccessat(AT_FDCWD, FolderOf(APath).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool MayReadAndRemoveAt(int AFolderFd, const std::string& AName) {
  return !AName.empty() && ::faccessat(AFolderFd, AName.c_str(), R_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0 &&
         ::faccessat(AFolderFd, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

int64_t FreeBytes(const std::string& APath) {
  struct statvfs fs {};
  if (::statvfs(APath.c_str(), &fs) != 0) throw FileError(TFileStep::Stat, errno, APath);
  return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

int64_t FileSize(const std::string& APath) {
  struct stat st {};
  if (::stat(APath.c_str(), &st) != 0) throw FileError(TFileStep::Stat, errno, APath);
  if (S_ISDIR(st.st_mode)) throw FileError(TFileStep::Stat, EISDIR, APath);
  return static_cast<int64_t>(st.st_size);
}

std::string AbsolutePath(const std::string& APath) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(APath, ec);
  if (ec) return APath;
  return absolute.lexically_normal().string();
}

void ForceDirectories(const std::string& APath) {
  std::error_code ec;
  std::filesystem::create_directories(APath, ec);
  if (ec) throw FileError(TFileStep::CreateFolder, ec.value(), APath);
  if (!DirectoryExists(APath)) throw FileError(TFileStep::CreateFolder, ENOTDIR, APath);
}

std::string ReadFileBytes(const std::string& APath, bool ARegularOnly) {
  const TFd file(::open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (ARegularOnly ? O_NOFOLLOW | O_NONBLOCK : 0)));
  if (!file.Valid()) throw FileError(TFileStep::Open, errno, APath);
  if (ARegularOnly) {
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0) throw FileError(TFileStep::Open, errno, APath);
    if (!S_ISREG(st.st_mode)) throw FileError(TFileStep::Open, EINVAL, APath);
  }
  return ReadOpenFile(file.Get(), APath);
}

std::string ReadOpenFile(int AFd, const std::string& APath, int64_t AMaxBytes) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(AFd, buffer, sizeof buffer);
    if (n == 0) return bytes;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileError(TFileStep::Read, errno, APath);
    // Counted as it is read: a file that grows meanwhile is refused too.
    if (AMaxBytes >= 0 && static_cast<int64_t>(bytes.size()) + n > AMaxBytes)
      throw FileError(TFileStep::Read, EFBIG, APath);
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

void RenameNoReplace(const std::string& AOldName, const std::string& ANewName, bool ACopyAcrossFileSystems,
                     const std::function<bool()>& AGiveUp) {
  if (ACopyAcrossFileSystems && gCrossFileSystemMoves.load() > 0)
    return MoveAcrossFileSystems(AOldName, ANewName, AGiveUp);
  if (::renameat2(AT_FDCWD, AOldName.c_str(), AT_FDCWD, ANewName.c_str(), RENAME_NOREPLACE) == 0) return;
  const int err = errno;
  if (err == EXDEV && ACopyAcrossFileSystems) return MoveAcrossFileSystems(AOldName, ANewName, AGiveUp);
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) throw FileError(TFileStep::Rename, err, AOldName);
  // The file system has no RENAME_NOREPLACE; link() refuses an existing
  // name just the same.
  if (::link(AOldName.c_str(), ANewName.c_str()) != 0) throw FileError(TFileStep::Rename, errno, AOldName);
  if (::unlink(AOldName.c_str()) != 0) {
    const int unlinkError = errno;
    ::unlink(ANewName.c_str());
    throw FileError(TFileStep::Rename, unlinkError, AOldName);
  }
}

void DeleteFile(const std::string& APath) {
  if (::unlink(APath.c_str()) != 0) throw FileError(TFileStep::Delete, errno, APath);
}

void DropProgramBits(int AFolderFd, const std::string& AName, const std::string& APath) {
  // The name itself, opened as a path only: a link is looked at as a link,
  // and neither a FIFO nor a device is opened.
  const TFd fd(::openat(AFolderFd, AName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) throw FileError(TFileStep::Open, errno, APath);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) throw FileError(TFileStep::Stat, errno, APath);
  const mode_t data = st.st_mode & 0666;
  if (!S_ISREG(st.st_mode) || (st.st_mode & 07777) == data) return;
  // fchmod takes no O_PATH descriptor; its /proc name leads to this very
  // file, whatever is renamed meanwhile.
  const std::string self = "/proc/self/fd/" + std::to_string(fd.Get());
  if (::chmod(self.c_str(), data) != 0) throw FileError(TFileStep::Write, errno, APath);
}

void DropProgramBits(const std::string& APath) { DropProgramBits(AT_FDCWD, APath, APath); }

TScopedCrossFileSystemMoves::TScopedCrossFileSystemMoves() { gCrossFileSystemMoves.fetch_add(1); }

TScopedCrossFileSystemMoves::~TScopedCrossFileSystemMoves() { gCrossFileSystemMoves.fetch_sub(1); }

bool HasExclusiveAccess(const std::string& APath) { return HasExclusiveAccessAt(AT_FDCWD, APath, false); }

bool HasExclusiveAccessAt(int AFolderFd, const std::string& AName, bool ANoFollow) {
  struct stat st {};
  {
    // O_NONBLOCK: an open would otherwise wait for somebody else's lease,
    // or for a writer of a FIFO.
    TFd fd(::openat(AFolderFd, AName.c_str(),
                    O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (ANoFollow ? O_NOFOLLOW : 0)));
    if (fd.Get() < 0) return false;
    if (::fstat(fd.Get(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    // A lease break is signalled to the holder, by default with SIGIO, whose
    // default action ends the process. SIGURG is ignored by default, and the
    // lease is given back at once anyway.
    if (::fcntl(fd.Get(), F_SETSIG, SIGURG) == 0 && ::fcntl(fd.Get(), F_SETLEASE, F_WRLCK) == 0) {
      ::fcntl(fd.Get(), F_SETLEASE, F_UNLCK);
      return true;
    }
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK || err == EBUSY) return false;
  }
  // EACCES (neither the owner nor CAP_LEASE), EINVAL (no leases here): look
  // for other descriptors by hand, now that ours is closed, for the file
  // that was opened.
  return NoProcessHoldsOpen(st);
}

bool NoProcessHoldsOpen(const std::string& APath) {
  struct stat wanted {};
  if (::stat(APath.c_str(), &wanted) != 0) return false;
  return NoProcessHoldsOpen(wanted);
}

bool NoProcessHoldsOpen(const struct stat& wanted) {
  std::error_code ec;
  for (const auto& process : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = process.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code fdError;
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", fdError)) {
      struct stat st {};
      if (::stat(fd.path().c_str(), &st) == 0 && st.st_dev == wanted.st_dev && st.st_ino == wanted.st_ino)
        return false;
    }
  }
  return true;
}

bool GetFileTimes(const std::string& APath, TFileTimes& ATimes) {
  TFd fd(::open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.Get() < 0) return false;
  return GetOpenFileTimes(fd.Get(), ATimes);
}

bool GetOpenFileTimes(int AFd, TFileTimes& ATimes) {
  struct statx sx {};
  if (::statx(AFd, "", AT_EMPTY_PATH, STATX_BTIME | STATX_ATIME | STATX_MTIME, &sx) != 0) return false;
  ATimes.LastAccessed = FileTimeFromTimespec(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  ATimes.LastWritten = FileTimeFromTimespec(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  ATimes.Created = (sx.stx_mask & STATX_BTIME) ? FileTimeFromTimespec(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)
                                               : ATimes.LastWritten;
  return true;
}

}  // namespace platform
