// Closed folders. The folder is made and then looked at through one
// descriptor of it, opened relative to the parent: a name that another user
// swaps for a link or a file meanwhile is refused, never followed.
#include "files/ClosedFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "files/Files.h"
#include "system/Fd.h"

namespace platform {
namespace {

// "" when AFolder is closed, else why not.
std::string WhyNotClosed(const struct stat& AFolder) {
  const uid_t user = ::geteuid();
  if (AFolder.st_uid != user)
    return "it belongs to user " + std::to_string(AFolder.st_uid) + ", not to user " + std::to_string(user) +
           " that the process runs as";
  if ((AFolder.st_mode & S_IWOTH) != 0) return "others may write it";
  if ((AFolder.st_mode & S_IWGRP) != 0 && AFolder.st_gid != ::getegid())
    return "the group " + std::to_string(AFolder.st_gid) + " may write it";
  return "";
}

// The folder AName in AParent opened for a look, or why it cannot be.
TFd OpenFolderItself(int AParent, const std::string& AName, const std::string& APath) {
  TFd folder(::openat(AParent, AName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (folder.Valid()) return folder;
  const int error = errno;
  if (error != ELOOP && error != ENOTDIR) throw FileError(TFileStep::Open, error, APath);
  // Only to say what it is: nothing is done through this look.
  struct stat st {};
  const bool link = ::fstatat(AParent, AName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  throw NotClosedFolderError(APath, link ? "it is a symbolic link" : "it is no folder");
}

std::pair<std::string, std::string> ParentAndName(const std::string& APath) {
  std::string path = APath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

NotClosedFolderError::NotClosedFolderError(const std::string& APath, const std::string& AReason)
    : FileError(TFileStep::Open, EPERM, APath, "the folder " + APath + " is refused: " + AReason), FReason(AReason) {}

void MakeClosedFolder(const std::string& APath, mode_t AMode) {
  const auto [parentPath, name] = ParentAndName(APath);
  if (name.empty() || name == "." || name == "..") throw FileError(TFileStep::CreateFolder, EINVAL, APath);
  ForceDirectories(parentPath);
  const TFd parent(::open(parentPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!parent.Valid()) throw FileError(TFileStep::Open, errno, parentPath);
  const bool made = ::mkdirat(parent.Get(), name.c_str(), AMode) == 0;
  if (!made && errno != EEXIST) throw FileError(TFileStep::CreateFolder, errno, APath);
  const TFd folder = OpenFolderItself(parent.Get(), name, APath);
  struct stat st {};
  if (::fstat(folder.Get(), &st) != 0) throw FileError(TFileStep::Stat, errno, APath);
  if (const std::string why = WhyNotClosed(st); !why.empty()) throw NotClosedFolderError(APath, why);
  if (made && (st.st_mode & 07777) != AMode && ::fchmod(folder.Get(), AMode) != 0)
    throw FileError(TFileStep::Write, errno, APath);
}

bool IsClosedFolder(const std::string& APath) {
  const auto [parentPath, name] = ParentAndName(APath);
  const TFd parent(::open(parentPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!parent.Valid()) return false;
  try {
    const TFd folder = OpenFolderItself(parent.Get(), name, APath);
    struct stat st {};
    return ::fstat(folder.Get(), &st) == 0 && WhyNotClosed(st).empty();
  } catch (const FileError&) {
    return false;
  }
}

}  // namespace platform
