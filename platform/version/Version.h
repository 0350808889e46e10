// The version of Halvora's programs. The build sets it in one place, the
// project's version in CMakeLists.txt, and all four programs show the same.
#pragma once

#include <string>

namespace platform {

// "1.2.3".
std::string ProgramVersion();

// "<AProgramName> <version>", the line that --version prints.
std::string VersionLine(const std::string& AProgramName);

// For the windows, which otherwise leave their arguments to Qt: when one
// argument is "--version", prints the version line of AProgramName to
// standard output and returns true, so that main ends before Qt needs a
// display.
bool AnswerVersion(const std::string& AProgramName, int argc, char** argv);

}  // namespace platform
