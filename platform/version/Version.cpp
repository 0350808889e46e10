// The programs' version. HALVORA_VERSION comes from the build for this file
// alone, so that a new version rebuilds one file.
#include "version/Version.h"

#include <cstdio>
#include <cstring>

#ifndef HALVORA_VERSION
#error "the build defines HALVORA_VERSION for this file"
#endif

namespace platform {

std::string ProgramVersion() { return HALVORA_VERSION; }

std::string VersionLine(const std::string& AProgramName) { return AProgramName + " " + ProgramVersion(); }

bool AnswerVersion(const std::string& AProgramName, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") != 0) continue;
    std::printf("%s\n", VersionLine(AProgramName).c_str());
    std::fflush(stdout);
    return true;
  }
  return false;
}

}  // namespace platform
