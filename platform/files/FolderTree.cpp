// Linux side of the folder tree, with which the cleanup process deletes old
// job folders. The deletion works on descriptors from the named folder down
// (openat with O_NOFOLLOW, then unlinkat), so that a folder swapped for a
// symbolic link while it runs stops the walk there instead of taking it
// elsewhere: nothing outside the folder it was given is ever deleted.
#include "files/FolderTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "system/Fd.h"

namespace platform {
namespace {

// The names in the open folder AFolder, without "." and "..". Read whole
// before anything is deleted, so that deleting does not disturb the listing.
bool ReadNames(int AFolder, std::vector<std::string>& ANames) {
  const int fd = ::dup(AFolder);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  for (dirent* entry = ::readdir(dir); entry != nullptr; entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") ANames.push_back(name);
  }
  ::closedir(dir);
  return true;
}

// Deletes everything in the open folder AFolder; true when all of it went.
bool DeleteContents(int AFolder) {
  std::vector<std::string> names;
  if (!ReadNames(AFolder, names)) return false;
  bool all = true;
  for (const auto& name : names) {
    struct stat st {};
    if (::fstatat(AFolder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      all = all && errno == ENOENT;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW: a folder swapped for a link since fstatat fails here
      // with ELOOP instead of taking the walk elsewhere.
      TFd sub(::openat(AFolder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub.Valid()) {
        all = false;
        continue;
      }
      if (!DeleteContents(sub.Get())) all = false;
      sub.Reset();
      if (::unlinkat(AFolder, name.c_str(), AT_REMOVEDIR) != 0) all = false;
    } else if (::unlinkat(AFolder, name.c_str(), 0) != 0) {
      all = false;
    }
  }
  return all;
}

// AFolder's parent and last component, without trailing delimiters.
void SplitFolder(const std::string& AFolder, std::string& AParent, std::string& AName) {
  std::string path = AFolder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  AParent = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  AName = slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

TFileTime FolderCreationTime(const std::string& AFolder) {
  struct statx sx {};
  if (::statx(AT_FDCWD, AFolder.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME | STATX_MTIME, &sx) != 0)
    throw FileError(TFileStep::Stat, errno, AFolder);
  if (!S_ISDIR(sx.stx_mode)) throw FileError(TFileStep::Stat, ENOTDIR, AFolder);
  return (sx.stx_mask & STATX_BTIME) ? FileTimeFromTimespec(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)
                                      : FileTimeFromTimespec(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
}

bool DeleteFolderTree(const std::string& AFolder) {
  std::string parentName, name;
  SplitFolder(AFolder, parentName, name);
  if (name.empty() || name == "." || name == ".." || name == "/") throw FileError(TFileStep::Delete, EINVAL, AFolder);
  const TFd parent(::open(parentName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.Valid()) throw FileError(TFileStep::Open, errno, parentName);
  TFd folder(::openat(parent.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // A link at the name gives ELOOP; say what it is instead.
  if (!folder.Valid()) throw FileError(TFileStep::Open, errno == ELOOP ? ENOTDIR : errno, AFolder);
  bool all = DeleteContents(folder.Get());
  folder.Reset();
  if (::unlinkat(parent.Get(), name.c_str(), AT_REMOVEDIR) != 0) all = false;
  return all;
}

}  // namespace platform
