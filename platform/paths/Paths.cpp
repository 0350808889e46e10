// Where the Windows-style paths of halvora.conf land on this machine, and the
// program's own location. The drive root is read from HALVORA_DRIVE_ROOT at
// every call (default /var/lib/halvora/drives), so a test can point it at a
// temporary folder; an empty variable counts as unset. A UNC path is refused
// rather than guessed at: no mount point can be told from it. So is a
// drive-letter path that ".." would take out of its drive's folder. The
// service's state folder is read from STATE_DIRECTORY, as systemd sets it.
#include "paths/Paths.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "files/FileError.h"

namespace platform {

std::string EnvOr(const char* AName, const std::string& AFallback) {
  const char* v = std::getenv(AName);
  return (v != nullptr && *v != '\0') ? std::string(v) : AFallback;
}

std::string DriveRoot() {
  std::string root = EnvOr("HALVORA_DRIVE_ROOT", "/var/lib/halvora/drives");
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

namespace {

bool IsDelimiter(char AChar) { return AChar == '\\' || AChar == '/'; }

// Whether the "/"-delimited ARest climbs above its start with "..". Only
// what comes before a NUL counts: that is all that the system is given.
bool LeavesItsStart(std::string_view ARest) {
  ARest = ARest.substr(0, ARest.find('\0'));
  int64_t depth = 0;
  size_t start = 0;
  while (start <= ARest.size()) {
    size_t end = ARest.find('/', start);
    if (end == std::string_view::npos) end = ARest.size();
    const std::string_view name = ARest.substr(start, end - start);
    if (name == "..") {
      if (--depth < 0) return true;
    } else if (!name.empty() && name != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string MapPath(const std::string& APath) {
  if (APath.size() >= 2 && IsDelimiter(APath[0]) && IsDelimiter(APath[1]))
    throw UncPathError("UNC paths are not supported, mount the share and name the mount: " + APath);
  const bool drive = APath.size() >= 2 && std::isalpha(static_cast<unsigned char>(APath[0])) && APath[1] == ':' &&
                     (APath.size() == 2 || APath[2] == '\\' || APath[2] == '/');
  if (!drive) return APath;
  std::string out = DriveRoot();
  out += '/';
  out += static_cast<char>(std::tolower(static_cast<unsigned char>(APath[0])));
  std::string rest = APath.substr(2);
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  // assign, not = "/": GCC 12 takes the latter for an overlapping copy
  // (-Wrestrict), depending on what else the file holds.
  if (rest.empty()) rest.assign(1, '/');
  if (LeavesItsStart(rest))
    throw DrivePathError("A drive-letter path must stay on its drive, \"..\" leads off it: " + APath);
  out += rest;
  return out;
}

std::string ExecutablePath() {
  std::vector<char> buf(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) throw FileError(TFileStep::Read, errno, "/proc/self/exe");
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

std::string TemporaryFolder() {
  std::string folder = EnvOr("TMPDIR", "/tmp");
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string ServiceStateFolder() {
  constexpr const char* Default = "/var/lib/halvora/work";
  std::string folder = EnvOr("STATE_DIRECTORY", Default);
  folder.resize(std::min(folder.find(':'), folder.size()));
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder.empty() ? Default : folder;
}

std::string ExecutableFolder() {
  const std::string exe = ExecutablePath();
  const auto slash = exe.rfind('/');
  return slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
}

}  // namespace platform
