// The way to a file that root may trust, walked one name at a time: each
// name is opened with O_PATH|O_NOFOLLOW relative to the folder before it and
// judged by fstat of that descriptor, so that what is judged is what is
// walked into. Links are resolved here rather than by the kernel, because
// the owner of every link on the way counts.
#include "files/TrustedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <filesystem>
#include <vector>

#include "files/Files.h"
#include "system/Fd.h"

namespace platform {
namespace {

constexpr int MaxLinks = 40;  // as the kernel's own limit for one lookup

std::string Joined(const std::vector<std::string>& ANames) {
  if (ANames.empty()) return "/";
  std::string path;
  for (const std::string& name : ANames) path += "/" + name;
  return path;
}

// The names of APath in order; empty ones ("//") are dropped.
std::deque<std::string> Names(const std::string& APath) {
  std::deque<std::string> names;
  size_t at = 0;
  while (at <= APath.size()) {
    const size_t end = std::min(APath.find('/', at), APath.size());
    if (end > at) names.push_back(APath.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

bool OthersMayWrite(const struct stat& AStat) {
  return (AStat.st_mode & S_IWOTH) != 0 || ((AStat.st_mode & S_IWGRP) != 0 && AStat.st_gid != 0);
}

std::string NotRoots(const char* AWhat, const std::string& APath, const struct stat& AStat) {
  return std::string(AWhat) + " " + APath + " belongs to user " + std::to_string(AStat.st_uid) + ", not to root";
}

// Why the step APath is not to be trusted; empty when it is. AOwnFolder: a
// folder that holds the file itself, which a sticky bit does not excuse.
std::string Fault(const std::string& APath, const struct stat& AStat, bool AOwnFolder = false) {
  if (S_ISLNK(AStat.st_mode)) return AStat.st_uid == 0 ? "" : NotRoots("the link", APath, AStat);
  if (S_ISDIR(AStat.st_mode)) {
    if (AStat.st_uid != 0) return NotRoots("the folder", APath, AStat);
    const bool sticky = (AStat.st_mode & S_ISVTX) != 0 && !AOwnFolder;
    return OthersMayWrite(AStat) && !sticky ? "users other than root may write the folder " + APath : "";
  }
  if (AStat.st_uid != 0) return NotRoots("the file", APath, AStat);
  return OthersMayWrite(AStat) ? "users other than root may write the file " + APath : "";
}

}  // namespace

UntrustedFileError::UntrustedFileError(const std::string& APath, const std::string& AReason)
    : FileError(TFileStep::Open, EPERM, APath, "refused " + APath + ": " + AReason), FReason(AReason) {}

bool RunsAsRoot() { return ::geteuid() == 0; }

std::string TrustedFilePath(const std::string& APath) {
  std::error_code ec;
  const std::string absolute = std::filesystem::absolute(APath, ec).string();
  if (ec) throw FileError(TFileStep::Open, ec.value(), APath);

  // The folders walked into so far, "/" first, with their names; no link
  // is among them, so ".." is the one before.
  std::vector<TFd> folders;
  std::vector<std::string> names;
  const auto walkFromRoot = [&] {
    folders.clear();
    names.clear();
    TFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root.Valid()) throw FileError(TFileStep::Open, errno, APath);
    struct stat st {};
    if (::fstat(root.Get(), &st) != 0) throw FileError(TFileStep::Open, errno, APath);
    if (const std::string fault = Fault("/", st); !fault.empty()) throw UntrustedFileError(APath, fault);
    folders.push_back(std::move(root));
  };
  walkFromRoot();

  std::deque<std::string> pending = Names(absolute);
  int links = 0;
  while (!pending.empty()) {
    const std::string name = pending.front();
    pending.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (folders.size() > 1) {
        folders.pop_back();
        names.pop_back();
      }
      continue;
    }
    names.push_back(name);
    const std::string path = Joined(names);
    TFd step(::openat(folders.back().Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!step.Valid() || ::fstat(step.Get(), &st) != 0) throw FileError(TFileStep::Open, errno, APath);
    if (const std::string fault = Fault(path, st); !fault.empty()) throw UntrustedFileError(APath, fault);

    if (S_ISLNK(st.st_mode)) {
      if (++links > MaxLinks) throw FileError(TFileStep::Open, ELOOP, APath);
      char target[PATH_MAX];
      const ssize_t length = ::readlinkat(step.Get(), "", target, sizeof target);
      if (length < 0) throw FileError(TFileStep::Open, errno, APath);
      if (static_cast<size_t>(length) >= sizeof target) throw FileError(TFileStep::Open, ENAMETOOLONG, APath);
      const std::string text(target, static_cast<size_t>(length));
      names.pop_back();
      if (text.starts_with('/')) walkFromRoot();
      std::deque<std::string> more = Names(text);
      pending.insert(pending.begin(), more.begin(), more.end());
      continue;
    }
    if (pending.empty()) {
      // The file itself; the folder that holds it must be closed to others.
      struct stat own {};
      if (::fstat(folders.back().Get(), &own) != 0) throw FileError(TFileStep::Open, errno, APath);
      names.pop_back();
      if (const std::string fault = Fault(Joined(names), own, true); !fault.empty())
        throw UntrustedFileError(APath, fault);
      return path;
    }
    if (!S_ISDIR(st.st_mode)) throw FileError(TFileStep::Open, ENOTDIR, APath);
    folders.push_back(std::move(step));
  }
  // The name ends in "." or "..": a folder, never a file to read or load.
  throw FileError(TFileStep::Open, EISDIR, APath);
}

std::string CheckedFilePath(const std::string& APath) { return RunsAsRoot() ? TrustedFilePath(APath) : APath; }

std::string ReadCheckedFileBytes(const std::string& APath) {
  if (!RunsAsRoot()) return ReadFileBytes(APath);
  return ReadFileBytes(TrustedFilePath(APath));
}

}  // namespace platform
