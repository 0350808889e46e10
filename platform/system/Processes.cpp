// The process snapshot over /proc, behind the process list of the framework
// and the tray program's test for a copy of itself already running. A process
// is named after its executable (the exe link, else the first argument),
// never after "comm", which the kernel cuts to 15 characters; one that ends
// during the walk simply drops out.
#include "system/Processes.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace platform {
namespace {

const std::chrono::system_clock::time_point GProcessStart = std::chrono::system_clock::now();

std::string BaseName(const std::string& APath) {
  const auto slash = APath.rfind('/');
  return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

std::string ExecutableName(const std::filesystem::path& AProcessFolder) {
  std::error_code ec;
  std::string target = std::filesystem::read_symlink(AProcessFolder / "exe", ec).string();
  if (!ec && !target.empty()) {
    static const std::string Deleted = " (deleted)";
    if (target.ends_with(Deleted)) target.resize(target.size() - Deleted.size());
    return BaseName(target);
  }
  // argv[0]: the command line up to its first NUL.
  std::ifstream in(AProcessFolder / "cmdline", std::ios::binary);
  std::string first;
  std::getline(in, first, '\0');
  return BaseName(first);
}

}  // namespace

std::vector<TProcessEntry> ProcessSnapshot() {
  std::vector<TProcessEntry> processes;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const unsigned long pid = std::strtoul(name.c_str(), nullptr, 10);
    if (pid == 0 || pid > UINT32_MAX) continue;
    processes.push_back({static_cast<uint32_t>(pid), ExecutableName(it->path())});
  }
  return processes;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

std::chrono::system_clock::time_point ProcessStartTime() { return GProcessStart; }

}  // namespace platform
