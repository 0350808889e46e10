// Write-to-temporary-and-rename, with fsync of the file and its folder.
#include "atomicfile/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system/Fd.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "system/Random.h"

namespace platform {
namespace {

[[noreturn]] void Fail(int AError, const std::string& AWhat, const std::string& AFileName) {
  throw std::system_error(AError, std::generic_category(), AWhat + " \"" + AFileName + "\"");
}

std::string RandomSuffix() {
  uint8_t bytes[6];
  FillRandom(bytes, sizeof bytes);
  char text[16];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
                bytes[5]);
  return text;
}


}  // namespace

void ReplaceFileContents(const std::string& AFileName, std::string_view ABytes) {
  const std::filesystem::path target(AFileName);
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");

  struct stat old {};
  const bool replacing = ::stat(AFileName.c_str(), &old) == 0;

  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 10; ++attempt) {
    temp = (folder / ("." + target.filename().string() + "." + RandomSuffix())).string();
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) Fail(errno, "Cannot create file", AFileName);
  }
  if (fd < 0) Fail(EEXIST, "Cannot create file", AFileName);
  TFd file(fd);

  try {
    if (replacing && ::fchmod(file.Get(), old.st_mode & 07777) != 0) Fail(errno, "Cannot set the mode of", AFileName);
    if (const int error = WriteAll(file.Get(), ABytes); error != 0) Fail(error, "Cannot write file", AFileName);
    if (::fsync(file.Get()) != 0) Fail(errno, "Cannot flush file", AFileName);
    if (::close(file.Release()) != 0) Fail(errno, "Cannot write file", AFileName);
    // A plain rename, because replacing the target is the point here.
    if (::rename(temp.c_str(), AFileName.c_str()) != 0) Fail(errno, "Cannot replace file", AFileName);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }

  // The rename reaches the disk only with its folder; a failure here leaves
  // the new content in place, so it is not reported.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace platform
