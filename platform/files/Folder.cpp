// Linux side of the folder handle: one O_DIRECTORY descriptor per folder,
// sub-folders opened from their parent with O_NOFOLLOW, and every step on a
// name an *at() call on that descriptor, so that a folder that a user swaps
// for a link to another one never leads a step there.
#include "files/Folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// A name of one component; anything else could climb out of the folder.
void CheckName(const TFolder& AFolder, const std::string& AName) {
  // A name must be a single component. "." or ".." would leave the folder and a "/" would reach
  // below it. A NUL would cut the name short at c_str(), so the kernel would be given a different
  // name from the one checked here.
  if (AName.empty() || AName == "." || AName == ".." || AName.find('/') != std::string::npos ||
      AName.find('\0') != std::string::npos)
    throw FileError(TFileStep::Open, EINVAL, AFolder.Path() + AName);
}

}  // namespace

TFolder::TFolder(TFd AFd, std::string APath) : FFd(std::move(AFd)), FPath(std::move(APath)) {
  // FPath always ends with "/", so FPath + AName reads as a path. For example "/books" becomes
  // "/books/", and an empty path becomes "/".
  if (FPath.empty() || FPath.back() != '/') FPath += '/';
}

TFolderPtr TFolder::Open(const std::string& APath) {
  TFd fd(::open(APath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) throw FileError(TFileStep::Open, errno, APath);
  return std::make_shared<const TFolder>(std::move(fd), APath);
}

TFolderPtr TFolder::OpenSub(const std::string& AName) const {
  CheckName(*this, AName);
  // The name is resolved from FFd, never from FPath. O_NOFOLLOW makes a link fail with ELOOP, and
  // O_DIRECTORY makes anything else that is no folder fail with ENOTDIR.
  TFd fd(::openat(FFd.Get(), AName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) throw FileError(TFileStep::Open, errno, FPath + AName);
  return std::make_shared<const TFolder>(std::move(fd), FPath + AName);
}

std::string TFolder::AccessPath(const std::string& AName) const {
  CheckName(*this, AName);
  // The kernel resolves this path from the open descriptor: with FFd of 7, "x" gives
  // "/proc/self/fd/7/x". It stops working once the descriptor is closed with this object.
  return "/proc/self/fd/" + std::to_string(FFd.Get()) + "/" + AName;
}

void TFolder::List(const std::function<void(const TDirEntry& AEntry)>& AEntry) const {
  // A stream of its own, so that this folder's descriptor keeps its offset.
  const int fd = ::openat(FFd.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw FileError(TFileStep::List, errno, FPath);
  DIR* dir = ::fdopendir(fd);
  // If fdopendir fails, fd is still ours and is closed here. errno is saved first because close
  // may change it.
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    throw FileError(TFileStep::List, error, FPath);
  }
  // closedir also closes fd, on every way out, including when StatEntry or AEntry throws.
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  // readdir returns null both at the end and on an error, so errno is cleared before every call
  // and read only after the loop. The callback may set errno, hence the reset at the bottom.
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") {
      TDirEntry entry;
      // A name removed between readdir and the stat is skipped, not reported.
      if (StatEntry(FFd.Get(), name, entry)) AEntry(entry);
    }
    errno = 0;
  }
  if (errno != 0) throw FileError(TFileStep::List, errno, FPath);
}

std::optional<TDirEntry> TFolder::Entry(const std::string& AName) const {
  CheckName(*this, AName);
  TDirEntry entry;
  if (!StatEntry(FFd.Get(), AName, entry)) return std::nullopt;
  return entry;
}

bool TFolder::IsSingleRegularFile(const std::string& AName) const {
  const auto entry = Entry(AName);
  // A regular file that has a second hard link is refused.
  return entry && entry->IsRegular && entry->Links == 1;
}

void TFolder::Rename(const std::string& AOldName, const std::string& ANewName) const {
  CheckName(*this, AOldName);
  CheckName(*this, ANewName);
  const int fd = FFd.Get();
  if (::renameat2(fd, AOldName.c_str(), fd, ANewName.c_str(), RENAME_NOREPLACE) == 0) return;
  const int err = errno;
  // Only the errors meaning the flag is unsupported lead to the fallback. EEXIST and all others
  // are raised.
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) throw FileError(TFileStep::Rename, err, FPath + AOldName);
  // linkat fails with EEXIST when ANewName exists, so the fallback never replaces either.
  if (::linkat(fd, AOldName.c_str(), fd, ANewName.c_str(), 0) != 0)
    throw FileError(TFileStep::Rename, errno, FPath + AOldName);
  // If the old name cannot be removed, the new link is taken away again so the file keeps only its
  // old name. The unlinkat result is ignored and the first error is raised.
  if (::unlinkat(fd, AOldName.c_str(), 0) != 0) {
    const int unlinkError = errno;
    ::unlinkat(fd, ANewName.c_str(), 0);
    throw FileError(TFileStep::Rename, unlinkError, FPath + AOldName);
  }
}

bool TFolder::Delete(const std::string& AName) const {
  CheckName(*this, AName);
  // Flags 0 means a folder under the name is not removed but raised.
  if (::unlinkat(FFd.Get(), AName.c_str(), 0) == 0) return true;
  if (errno == ENOENT) return false;
  throw FileError(TFileStep::Delete, errno, FPath + AName);
}

TFd TFolder::OpenRegularFile(const std::string& AName) const {
  CheckName(*this, AName);
  // O_NONBLOCK keeps a FIFO from waiting for a writer, and O_NOCTTY keeps a terminal from becoming
  // the controlling one. The type is checked through fstat on this descriptor, so the check and
  // the read concern the same file.
  TFd fd(::openat(FFd.Get(), AName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!fd.Valid()) throw FileError(TFileStep::Open, errno, FPath + AName);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) throw FileError(TFileStep::Open, errno, FPath + AName);
  if (!S_ISREG(st.st_mode)) throw FileError(TFileStep::Open, EINVAL, FPath + AName);
  return fd;
}

std::string TFolder::ReadFile(const std::string& AName, int64_t AMaxBytes) const {
  const TFd fd = OpenRegularFile(AName);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) throw FileError(TFileStep::Stat, errno, FPath + AName);
  // st_size is never negative, so with a negative AMaxBytes every file, even an empty one, fails
  // here. ReadOpenFile also gets the limit, which covers a file that grows after the fstat.
  if (st.st_size > AMaxBytes) throw FileError(TFileStep::Read, EFBIG, FPath + AName);
  return ReadOpenFile(fd.Get(), FPath + AName, AMaxBytes);
}

void TFolder::DropProgramBits(const std::string& AName) const {
  CheckName(*this, AName);
  platform::DropProgramBits(FFd.Get(), AName, FPath + AName);
}

bool TFolder::MayReadAndRemove(const std::string& AName) const {
  CheckName(*this, AName);
  return MayReadAndRemoveAt(FFd.Get(), AName);
}

bool TFolder::HasExclusiveAccess(const std::string& AName) const {
  CheckName(*this, AName);
  return HasExclusiveAccessAt(FFd.Get(), AName, true);
}

bool TFolder::GetFileTimes(const std::string& AName, TFileTimes& ATimes) const {
  CheckName(*this, AName);
  const TFd fd(::openat(FFd.Get(), AName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  // Any failure to open, ELOOP at a link included, returns false. The type is not checked.
  if (!fd.Valid()) return false;
  return GetOpenFileTimes(fd.Get(), ATimes);
}

std::string ReadablePath(const std::string& APath) {
  static const std::string prefix = "/proc/self/fd/";
  if (!APath.starts_with(prefix)) return APath;
  const size_t slash = APath.find('/', prefix.size());
  if (slash == std::string::npos) return APath;
  char target[4096];
  const std::string link = APath.substr(0, slash);
  // The folder's current path is read from the kernel, for example "/proc/self/fd/7/a.ini" becomes
  // "/books/x/a.ini". readlink adds no NUL, so n sets the length. On failure the path is returned
  // as it is.
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return APath;
  return std::string(target, static_cast<size_t>(n)) + APath.substr(slash);
}

uid_t ProcessUserId() { return ::geteuid(); }

}  // namespace platform
