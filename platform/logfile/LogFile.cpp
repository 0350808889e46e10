// The file under a file log target, on open(2) with O_APPEND and flock(2).
// The lock is asked for without waiting, so a second writer of the same log,
// in this process or another, is refused at once with a message that says so,
// instead of two writers mixing their lines. Append writes all its bytes or
// raises.
#include "logfile/LogFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "system/Fd.h"

namespace platform {
namespace {

[[noreturn]] void Fail(TFileStep AStep, const std::string& AWhat, const std::string& APath, int AErrorCode) {
  throw LogFileError(AStep, AErrorCode, APath, AWhat + " \"" + APath + "\". " + std::strerror(AErrorCode));
}

}  // namespace

TLockedLogFile::TLockedLogFile(const std::string& APath) : FPath(APath) {
  do {
    FHandle.Reset(::open(APath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  } while (!FHandle.Valid() && errno == EINTR);
  if (!FHandle.Valid()) Fail(TFileStep::Open, "Cannot open file", APath, errno);
  int rc;
  do {
    rc = ::flock(FHandle.Get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK)
      throw LogFileError(TFileStep::Open, error, APath,
                         "Cannot open file \"" + APath + "\". The file is in use by another writer.");
    Fail(TFileStep::Open, "Cannot lock file", APath, error);
  }
}

uint64_t TLockedLogFile::Size() const {
  struct stat st {};
  if (::fstat(FHandle.Get(), &st) != 0) Fail(TFileStep::Stat, "Cannot read the size of file", FPath, errno);
  return static_cast<uint64_t>(st.st_size);
}

void TLockedLogFile::Append(std::string_view ABytes) {
  if (const int error = WriteAll(FHandle.Get(), ABytes); error != 0)
    Fail(TFileStep::Write, "Cannot write to file", FPath, error);
}

}  // namespace platform
