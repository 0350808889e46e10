// The user's wastebasket, laid out as freedesktop.org describes it, so that
// desktop file managers list and restore what the framework deletes. The info
// file is made first, with O_EXCL: it reserves the item's name in the Trash
// against a second deleter, and the move that follows never replaces, so no
// item already in the Trash is lost. An item that cannot be moved leaves no
// info file behind.
#include "files/Trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <ctime>
#include <filesystem>

#include "files/Files.h"
#include "paths/Paths.h"
#include "system/Fd.h"

namespace platform {
namespace {

// How many names ("x", "x.2", "x.3", ...) an item may try in the Trash.
constexpr int MaxTrashNames = 10000;

// Path= is a URL path: every byte outside the unreserved set and "/" is
// percent-encoded.
std::string EscapePath(const std::string& APath) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : APath) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0x0F];
    }
  }
  return out;
}

std::string LocalIsoTime(std::chrono::system_clock::time_point ATime) {
  const std::time_t t = std::chrono::system_clock::to_time_t(ATime);
  std::tm local {};
  ::localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}


}  // namespace

std::string TrashFolder() {
  std::string dataHome = EnvOr("XDG_DATA_HOME", "");
  if (dataHome.empty()) dataHome = EnvOr("HOME", "/root") + "/.local/share";
  return dataHome + "/Trash";
}

bool MoveToTrash(const std::string& APath, std::chrono::system_clock::time_point ADeletionTime) {
  if (!PathExists(APath)) return false;
  std::string absolute = AbsolutePath(APath);
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  const std::string name = std::filesystem::path(absolute).filename().string();
  if (name.empty() || name == "." || name == "..") return false;

  const std::string trash = TrashFolder();
  try {
    ForceDirectories(trash + "/files");
    ForceDirectories(trash + "/info");
  } catch (const FileError&) {
    return false;
  }
  ::chmod(trash.c_str(), 0700);

  const std::string info = "[Trash Info]\nPath=" + EscapePath(absolute) +
                           "\nDeletionDate=" + LocalIsoTime(ADeletionTime) + "\n";
  for (int n = 1; n < MaxTrashNames; ++n) {
    const std::string candidate = n == 1 ? name : name + "." + std::to_string(n);
    const std::string infoFile = trash + "/info/" + candidate + ".trashinfo";
    TFd fd(::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
      if (errno == EEXIST) continue;
      return false;
    }
    const bool written = WriteAll(fd.Get(), info) == 0;
    if (fd.Close() != 0 || !written) {
      ::unlink(infoFile.c_str());
      return false;
    }
    try {
      RenameNoReplace(absolute, trash + "/files/" + candidate, false);
      return true;
    } catch (const FileError& e) {
      ::unlink(infoFile.c_str());
      if (e.code().value() != EEXIST) return false;
    }
  }
  return false;
}

}  // namespace platform
