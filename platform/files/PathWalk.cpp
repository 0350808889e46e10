// The judged walk. Links are resolved here rather than by the kernel,
// because the owner of every link on the way counts, and every folder walked
// into is kept open, so that ".." and the folder that holds the last step are
// the very folders that were judged.
#include "files/PathWalk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <utility>
#include <vector>

namespace platform {
namespace {

// The names of APath in order; empty ones ("//") are dropped, "." and ".."
// are kept for the walk to judge.
std::deque<std::string> PathNames(const std::string& APath) {
  std::deque<std::string> names;
  size_t at = 0;
  while (at <= APath.size()) {
    const size_t slash = APath.find('/', at);
    const size_t end = slash == std::string::npos ? APath.size() : slash;
    if (end > at) names.push_back(APath.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// The target of the link ALink, opened with O_PATH|O_NOFOLLOW.
std::string LinkTargetOf(const TFd& ALink, const std::string& APath) {
  std::vector<char> buffer(256);
  for (;;) {
    // An empty name reads the link that ALink itself is.
    const ssize_t n = ::readlinkat(ALink.Get(), "", buffer.data(), buffer.size());
    if (n < 0) throw FileError(TFileStep::Open, errno, APath);
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

std::string KindOf(const struct stat& AStat) {
  if (S_ISDIR(AStat.st_mode)) return "folder";
  if (S_ISLNK(AStat.st_mode)) return "link";
  return "file";
}

// Who, besides root, the process's user is, for the texts of a refusal.
std::string AndTheProcesssUser(const char* AJoin) {
  const uid_t user = ::geteuid();
  return user == 0 ? std::string() : std::string(AJoin) + "user " + std::to_string(user) + " that the process runs as";
}

bool IsRootsStickyFolder(const struct stat& AStat) {
  return S_ISDIR(AStat.st_mode) && AStat.st_uid == 0 && (AStat.st_mode & S_ISVTX) != 0;
}

// A folder walked into, with what it was judged by and its path.
struct TStep {
  TFd Fd;
  struct stat Stat {};
  std::string Path;
};

std::string Child(const std::string& AFolder, const std::string& AName) {
  return (AFolder == "/" ? "" : AFolder) + "/" + AName;
}

class TWalk {
 public:
  TWalk(const std::string& APath, const TWalkPolicy& APolicy) : FPath(APath), FPolicy(APolicy) {}

  TWalked Run() {
    if (FPath.empty()) throw FileError(TFileStep::Open, ENOENT, FPath);
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(FPath, ec).string();
    if (ec) throw FileError(TFileStep::Open, ec.value(), FPath);
    FromRoot();
    std::deque<std::string> pending = PathNames(absolute);
    int links = 0;
    while (!pending.empty()) {
      const std::string name = pending.front();
      pending.pop_front();
      if (name == ".") continue;
      if (name == "..") {
        if (FFolders.size() > 1) FFolders.pop_back();
        continue;
      }
      const bool last = pending.empty();
      const std::string path = Child(FFolders.back().Path, name);
      TFd step(::openat(FFolders.back().Fd.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      bool made = false;
      if (!step.Valid() && errno == ENOENT) {
        if (FPolicy.MakeFolders != 0 && (!last || FPolicy.Last == TWalkEnd::Folder)) {
          // The folder that is to hold it is judged before anything is made.
          if (last) JudgeHolder(FFolders.back());
          made = MakeFolder(name);
          step.Reset(::openat(FFolders.back().Fd.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        } else if (last && FPolicy.MayBeMissing) {
          JudgeHolder(FFolders.back());
          TWalked walked;
          walked.Folder = std::move(FFolders.back().Fd);
          walked.Name = name;
          walked.Path = path;
          return walked;
        }
      }
      struct stat st {};
      if (!step.Valid() || ::fstat(step.Get(), &st) != 0) throw FileError(TFileStep::Open, errno, FPath);

      if (S_ISLNK(st.st_mode)) {
        if (last && !FPolicy.FollowLastLink) throw UntrustedPathError(FPath, path, path + " is a symbolic link");
        Judge(st, path);
        if (++links > MaxWalkLinks) throw FileError(TFileStep::Open, ELOOP, FPath);
        const std::string target = LinkTargetOf(step, FPath);
        if (target.starts_with('/')) FromRoot();
        const std::deque<std::string> more = PathNames(target);
        pending.insert(pending.begin(), more.begin(), more.end());
        continue;
      }
      if (last) {
        JudgeHolder(FFolders.back());
        return Finish(std::move(step), st, std::move(FFolders.back().Fd), name, path, made);
      }
      if (!S_ISDIR(st.st_mode)) throw FileError(TFileStep::Open, ENOTDIR, FPath);
      TStep folder{std::move(step), st, path};
      JudgeOnTheWay(folder);
      FFolders.push_back(std::move(folder));
    }
    // The path ends at a folder already walked into: "/", "." or "..".
    TStep here = std::move(FFolders.back());
    FFolders.pop_back();
    TStep& holder = FFolders.empty() ? here : FFolders.back();
    JudgeHolder(holder);
    TFd folder(::openat(holder.Fd.Get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid()) throw FileError(TFileStep::Open, errno, FPath);
    const struct stat st = here.Stat;
    return Finish(std::move(here.Fd), st, std::move(folder), ".", here.Path, false);
  }

 private:
  void Judge(const struct stat& AStat, const std::string& APath) const {
    if (const std::string why = WhyNotClosedToOthers(AStat, APath); !why.empty())
      throw UntrustedPathError(FPath, APath, why);
  }

  // A folder on the way, above the one that holds the last step.
  void JudgeOnTheWay(const TStep& AFolder) const {
    if (!FPolicy.ClosedWay || (FPolicy.StickyAbove && IsRootsStickyFolder(AFolder.Stat))) return;
    Judge(AFolder.Stat, AFolder.Path);
  }

  // The folder that holds the last step: no sticky exception.
  void JudgeHolder(const TStep& AFolder) const {
    if (FPolicy.ClosedWay) Judge(AFolder.Stat, AFolder.Path);
  }

  void FromRoot() {
    FFolders.clear();
    TStep root{TFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), {}, "/"};
    if (!root.Fd.Valid() || ::fstat(root.Fd.Get(), &root.Stat) != 0) throw FileError(TFileStep::Open, errno, FPath);
    JudgeOnTheWay(root);
    FFolders.push_back(std::move(root));
  }

  // Makes the folder AName in the folder walked into last, with exactly the
  // policy's mode; false when something under the name came first.
  bool MakeFolder(const std::string& AName) const {
    const int parent = FFolders.back().Fd.Get();
    const mode_t mode = FPolicy.MakeFolders;
    if (::mkdirat(parent, AName.c_str(), mode) != 0) {
      if (errno == EEXIST) return false;
      throw FileError(TFileStep::CreateFolder, errno, FPath);
    }
    // Only the umask narrows it; a folder that is no longer ours under the
    // name is left to the judgement that follows.
    TFd made(::openat(parent, AName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (made.Valid() && ::fstat(made.Get(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) != mode &&
        ::fchmod(made.Get(), mode) != 0)
      throw FileError(TFileStep::Write, errno, FPath);
    return true;
  }

  TWalked Finish(TFd AStep, const struct stat& AStat, TFd AHolder, const std::string& AName, const std::string& APath,
                 bool AMade) const {
    if (FPolicy.Last == TWalkEnd::Folder && !S_ISDIR(AStat.st_mode)) throw FileError(TFileStep::Open, ENOTDIR, FPath);
    if (FPolicy.ClosedLast) Judge(AStat, APath);
    TWalked walked;
    walked.Fd = std::move(AStep);
    walked.Stat = AStat;
    walked.Folder = std::move(AHolder);
    walked.Name = AName;
    walked.Path = APath;
    walked.Made = AMade;
    return walked;
  }

  const std::string& FPath;
  const TWalkPolicy& FPolicy;
  // The folders walked into, "/" first; no link is among them, so the one
  // before the last is the last one's "..".
  std::vector<TStep> FFolders;
};

}  // namespace

std::string WhyNotClosedToOthers(const struct stat& AStat, const std::string& APath) {
  const std::string what = "the " + KindOf(AStat) + " " + APath;
  if (AStat.st_uid != 0 && AStat.st_uid != ::geteuid())
    return what + " belongs to user " + std::to_string(AStat.st_uid) + ", not to root" + AndTheProcesssUser(" nor to ");
  if (!IsClosedToOthers(AStat.st_uid, AStat.st_gid, AStat.st_mode))
    return "users other than root" + AndTheProcesssUser(" and ") + " may write " + what;
  return "";
}

bool IsClosedToOthers(uid_t AOwner, gid_t AGroup, mode_t AMode) {
  if (AOwner != 0 && AOwner != ::geteuid()) return false;
  if (S_ISLNK(AMode)) return true;
  if ((AMode & S_IWOTH) != 0) return false;
  return (AMode & S_IWGRP) == 0 || AGroup == 0 || AGroup == ::getegid();
}

UntrustedPathError::UntrustedPathError(const std::string& APath, const std::string& AWhere, const std::string& AReason)
    : FileError(TFileStep::Open, EPERM, APath, "refused " + APath + ": " + AReason), FWhere(AWhere), FReason(AReason) {}

TWalked WalkPath(const std::string& APath, const TWalkPolicy& APolicy) { return TWalk(APath, APolicy).Run(); }

}  // namespace platform
