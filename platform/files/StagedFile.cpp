// Staged files, the one way the system writes a whole file. The temporary
// name is random and made with O_EXCL, so two writers of one target never
// share a temporary file; the bytes are flushed before the rename and the
// folder after it (unless a caller turns that off), so that after a crash the
// name leads to the old file or to the whole new one. RemoveStaleTemporaries
// lets a start clear what a killed run left, and never takes a file that
// someone still holds open.
#include "files/StagedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <utility>

#include "files/FileCopy.h"
#include "files/Files.h"
#include "system/Random.h"

namespace platform {
namespace {

std::string RandomHex() {
  uint8_t bytes[8];
  FillRandom(bytes, sizeof bytes);
  char text[2 * sizeof bytes + 1];
  for (size_t i = 0; i < sizeof bytes; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
  return text;
}

std::string FolderOf(const std::string& APath) {
  const auto slash = APath.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : APath.substr(0, slash);
}

std::string NameOf(const std::string& APath) {
  const auto slash = APath.rfind('/');
  return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

// The bits a staged file may have: read and write, never execute,
// set-user-id, set-group-id or sticky. A copy of a user's program with
// mode 4755 made by root would run as root.
constexpr mode_t DataFileBits = 0666;

std::mutex gFlushWatchLock;
std::function<void(TScopedFlushWatch::TFlush, const std::string&)> gFlushWatch;

void Flushed(TScopedFlushWatch::TFlush AFlush, const std::string& APath) {
  std::lock_guard<std::mutex> lock(gFlushWatchLock);
  if (gFlushWatch) gFlushWatch(AFlush, APath);
}

}  // namespace

void FlushFolder(const std::string& APath) {
  TFd folder(::open(APath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.Valid()) throw FileError(TFileStep::Open, errno, APath);
  if (::fsync(folder.Get()) != 0) throw FileError(TFileStep::Flush, errno, APath);
  Flushed(TScopedFlushWatch::TFlush::Folder, APath);
}

TScopedFlushWatch::TScopedFlushWatch(std::function<void(TFlush AFlush, const std::string& APath)> AOnFlush) {
  std::lock_guard<std::mutex> lock(gFlushWatchLock);
  gFlushWatch = std::move(AOnFlush);
}

TScopedFlushWatch::~TScopedFlushWatch() {
  std::lock_guard<std::mutex> lock(gFlushWatchLock);
  gFlushWatch = nullptr;
}

TStagedFile::TStagedFile(const std::string& ATarget, const TStagedFileOptions& AOptions)
    : FOptions(AOptions), FTarget(ATarget) {
  struct stat link {};
  if (FOptions.ThroughLink && ::lstat(ATarget.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    std::error_code ec;
    const auto resolved = std::filesystem::weakly_canonical(ATarget, ec);
    if (!ec) FTarget = resolved.string();
  }
  const std::string prefix = FolderOf(FTarget) + "/." + NameOf(FTarget) + ".";
  for (int attempt = 0; attempt < TemporaryNameAttempts && !FFile.Valid(); ++attempt) {
    FTemporary = prefix + RandomHex() + ".tmp";
    FFile.Reset(::open(FTemporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
    if (!FFile.Valid() && errno != EEXIST) throw FileError(TFileStep::Create, errno, FTarget);
  }
  if (!FFile.Valid()) throw FileError(TFileStep::Create, EEXIST, FTarget);
  struct stat created {};
  if (::fstat(FFile.Get(), &created) == 0) FCreatedMode = created.st_mode & DataFileBits;

  struct stat old {};
  if (::stat(FTarget.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(FFile.Get(), old.st_mode & DataFileBits) != 0) {
    const int error = errno;
    FFile.Reset();
    ::unlink(FTemporary.c_str());
    throw FileError(TFileStep::Create, error, FTarget);
  }
}

TStagedFile::~TStagedFile() {
  if (FCommitted) return;
  FFile.Reset();
  ::unlink(FTemporary.c_str());
}

void TStagedFile::SetMode(mode_t AMode) {
  if (::fchmod(FFile.Get(), AMode & DataFileBits) != 0) throw FileError(TFileStep::Write, errno, FTarget);
}

void TStagedFile::Write(std::string_view ABytes) {
  FWritten += static_cast<int64_t>(ABytes.size());
  if (const int error = StagedWriteFaultAt(FWritten); error != 0) throw FileError(TFileStep::Write, error, FTarget);
  if (const int error = WriteAll(FFile.Get(), ABytes); error != 0) throw FileError(TFileStep::Write, error, FTarget);
}

void TStagedFile::Close() {
  if (!FFile.Valid()) return;
  if (FOptions.FlushFile && ::fsync(FFile.Get()) != 0) throw FileError(TFileStep::Write, errno, FTarget);
  if (FOptions.FlushFile) Flushed(TScopedFlushWatch::TFlush::File, FTarget);
  if (const int error = FFile.Close(); error != 0) throw FileError(TFileStep::Write, error, FTarget);
}

void TStagedFile::Commit(TCommit ACommit) {
  Close();
  if (ACommit == TCommit::Replace) {
    if (::rename(FTemporary.c_str(), FTarget.c_str()) != 0) throw FileError(TFileStep::Rename, errno, FTarget);
  } else {
    try {
      // Beside the target, so never across file systems.
      RenameNoReplace(FTemporary, FTarget, false);
    } catch (const FileError& e) {
      // Named by the target, as every other step is.
      throw FileError(TFileStep::Rename, e.code().value(), FTarget);
    }
  }
  FCommitted = true;
  if (!FOptions.FlushFolder) return;
  // The rename reaches the disk only with its folder.
  try {
    FlushFolder(FolderOf(FTarget));
  } catch (const FileError&) {
    // The file is in place; see the header.
  }
}

void ReplaceFileContents(const std::string& AFileName, std::string_view ABytes) {
  TStagedFile file(AFileName);
  file.Write(ABytes);
  file.Commit(TCommit::Replace);
}

bool IsStagedTemporaryName(const std::string& AName) {
  constexpr size_t HexDigits = 16;
  constexpr std::string_view Suffix = ".tmp";
  // ".", at least one character of the target's name, ".", the digits, ".tmp".
  if (AName.size() < 1 + 1 + 1 + HexDigits + Suffix.size() || AName[0] != '.' || !AName.ends_with(Suffix)) return false;
  const size_t digits = AName.size() - Suffix.size() - HexDigits;
  if (AName[digits - 1] != '.') return false;
  for (size_t i = digits; i < digits + HexDigits; ++i)
    if (!((AName[i] >= '0' && AName[i] <= '9') || (AName[i] >= 'a' && AName[i] <= 'f'))) return false;
  return true;
}

std::vector<std::string> RemoveStaleTemporaries(const std::string& AFolder, bool ARecursive,
                                                TFileTime AWrittenBefore) {
  std::vector<std::string> removed;
  std::vector<TDirEntry> entries;
  try {
    entries = ReadFolder(AFolder);
  } catch (const FileError&) {
    return removed;
  }
  const std::string folder = AFolder.ends_with('/') ? AFolder : AFolder + "/";
  for (const TDirEntry& entry : entries) {
    const std::string path = folder + entry.Name;
    if (entry.IsDirectory && !entry.IsSymLink) {
      if (ARecursive) {
        const std::vector<std::string> below = RemoveStaleTemporaries(path, true, AWrittenBefore);
        removed.insert(removed.end(), below.begin(), below.end());
      }
      continue;
    }
    if (!entry.IsRegular || !IsStagedTemporaryName(entry.Name) || entry.LastWriteTime >= AWrittenBefore) continue;
    if (!HasExclusiveAccess(path)) continue;
    if (::unlink(path.c_str()) == 0) removed.push_back(path);
  }
  return removed;
}

}  // namespace platform
