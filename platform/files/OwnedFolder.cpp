// The walk to a folder that others fill. Each name is opened with O_PATH and
// O_NOFOLLOW relative to the folder before it, so that a link is opened as
// itself: its owner is read from the link that was opened, and its target
// through that same descriptor (readlinkat with an empty name), never by a
// second look-up of the path, which a user could swap between the two.
#include "files/OwnedFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "files/PathWalk.h"

namespace platform {
namespace {

TFd OpenTop(bool AAbsolute, const std::string& APath) {
  TFd top(::open(AAbsolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!top.Valid()) throw FileError(TFileStep::Open, errno, APath);
  return top;
}

}  // namespace

UntrustedLinkError::UntrustedLinkError(const std::string& APath, uid_t AOwner)
    : FileError(TFileStep::Open, EPERM, APath,
                "open " + APath + ": a symbolic link that root does not own (owner " + std::to_string(AOwner) + ")"),
      FOwner(AOwner) {}

TOwnedFolder OpenOwnedFolder(const std::string& APath) {
  if (APath.empty()) throw FileError(TFileStep::Open, ENOENT, APath);
  std::deque<std::string> names = PathNames(APath);
  TFd current = OpenTop(APath.front() == '/', APath);
  // Where the walk is, as a path, to name a link by.
  std::string walked = APath.front() == '/' ? "" : ".";
  int links = 0;
  while (!names.empty()) {
    const std::string name = names.front();
    names.pop_front();
    if (name == ".") continue;
    TFd next(::openat(current.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next.Valid()) throw FileError(TFileStep::Open, errno, APath);
    struct stat st {};
    if (::fstat(next.Get(), &st) != 0) throw FileError(TFileStep::Open, errno, APath);
    const std::string here = walked + "/" + name;
    if (S_ISLNK(st.st_mode)) {
      if (st.st_uid != 0) throw UntrustedLinkError(here, st.st_uid);
      if (++links > MaxWalkLinks) throw FileError(TFileStep::Open, ELOOP, APath);
      const std::string target = LinkTargetOf(next, APath);
      const std::deque<std::string> targetNames = PathNames(target);
      names.insert(names.begin(), targetNames.begin(), targetNames.end());
      if (!target.empty() && target.front() == '/') {
        current = OpenTop(true, APath);
        walked = "";
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode)) throw FileError(TFileStep::Open, ENOTDIR, APath);
    current = std::move(next);
    if (name != "..") {
      walked = here;
    } else if (const auto slash = walked.rfind('/'); slash != std::string::npos) {
      walked.resize(slash);
    }
  }
  TOwnedFolder folder;
  folder.Fd.Reset(::openat(current.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.Fd.Valid()) throw FileError(TFileStep::Open, errno, APath);
  struct stat st {};
  if (::fstat(folder.Fd.Get(), &st) != 0) throw FileError(TFileStep::Open, errno, APath);
  folder.Owner = st.st_uid;
  folder.Group = st.st_gid;
  return folder;
}

}  // namespace platform
