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
#include <deque>
#include <filesystem>
#include <vector>

#include "files/Files.h"
#include "files/PathWalk.h"
#include "system/Fd.h"

namespace platform {
namespace {

std::string Joined(const std::vector<std::string>& ANames) {
  if (ANames.empty()) return "/";
  std::string path;
  for (const std::string& name : ANames) path += "/" + name;
  return path;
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

  std::deque<std::string> pending = PathNames(absolute);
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
      if (++links > MaxWalkLinks) throw FileError(TFileStep::Open, ELOOP, APath);
      const std::string text = LinkTargetOf(step, APath);
      names.pop_back();
      if (text.starts_with('/')) walkFromRoot();
      std::deque<std::string> more = PathNames(text);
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
