// A program of the build as a child process of an end-to-end test.
#include "ChildProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "TestSupport.h"

extern char** environ;

namespace halvora::test {
namespace {

// The first line of every report of the sanitizers that the builds use.
constexpr std::string_view ReportMarks[] = {
    "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer", "ERROR: ThreadSanitizer",
    ": runtime error: ",  // UndefinedBehaviorSanitizer
};

// The output from the line of its first report on, cut to a length that a
// failure message can carry; empty without a report.
std::string Reports(std::string_view AOutput) {
  size_t first = std::string_view::npos;
  for (const std::string_view mark : ReportMarks) first = std::min(first, AOutput.find(mark));
  if (first == std::string_view::npos) return "";
  const size_t line = AOutput.rfind('\n', first);
  return std::string(AOutput.substr(line == std::string_view::npos ? 0 : line + 1, 32768));
}

std::string ReadAll(int AFd) {
  std::string text;
  char buffer[65536];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(AFd, buffer, sizeof buffer, at);
    if (n <= 0) return text;
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
}

}  // namespace

TChildProcess::TChildProcess(const std::string& AProgram, const std::vector<std::string>& AArguments,
                             const std::string& AOutputFile)
    : FOutputFile(AOutputFile) {
  std::vector<std::string> args{AProgram};
  args.insert(args.end(), AArguments.begin(), AArguments.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (!AOutputFile.empty()) {
    std::error_code error;
    const auto size = std::filesystem::file_size(AOutputFile, error);
    FOutputStart = error ? 0 : static_cast<long long>(size);
    ::posix_spawn_file_actions_addopen(&actions, 1, AOutputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else if (SanitizedBuild) {
    FCapture = ::memfd_create("child-output", MFD_CLOEXEC);
    if (FCapture >= 0) {
      ::posix_spawn_file_actions_adddup2(&actions, FCapture, 1);
      ::posix_spawn_file_actions_adddup2(&actions, FCapture, 2);
    }
  }
  // A group of its own, led by the child: the group's id is the child's pid.
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  const int rc = ::posix_spawn(&FPid, AProgram.c_str(), &actions, &attributes, argv.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    FPid = -1;
    if (FCapture >= 0) ::close(FCapture);
    throw std::runtime_error("cannot start " + AProgram + ": " + std::strerror(rc));
  }
}

TChildProcess::~TChildProcess() {
  if (FPid <= 0) return;
  // Also once the child has ended: its group lives on, under the same id,
  // while any program it started is still in it, and the id is not given to
  // another process meanwhile.
  ::kill(-FPid, SIGKILL);
  if (Running()) WaitForExit(std::chrono::seconds(5));
  CheckOutput();
  if (FCapture >= 0) ::close(FCapture);
}

void TChildProcess::Signal(int ASignal) {
  if (Running()) ::kill(FPid, ASignal);
}

bool TChildProcess::Running() {
  if (FPid <= 0 || FStatus != -1) return false;
  int status = 0;
  if (::waitpid(FPid, &status, WNOHANG) == FPid) {
    FStatus = status;
    CheckOutput();
    return false;
  }
  return true;
}

int TChildProcess::WaitForExit(std::chrono::milliseconds ATimeout) {
  WaitUntil([this] { return !Running(); }, ATimeout);
  return FStatus;
}

void TChildProcess::CheckOutput() {
  if (!SanitizedBuild || FChecked || FPid <= 0 || FStatus == -1) return;
  FChecked = true;
  std::string output;
  if (FCapture >= 0) {
    output = ReadAll(FCapture);
    // What the child would have written to the test's own output.
    std::fwrite(output.data(), 1, output.size(), stderr);
  } else if (!FOutputFile.empty() && std::filesystem::is_regular_file(FOutputFile)) {
    // Not a terminal's device: the test reads what reached a terminal.
    output = ReadFileBytes(FOutputFile);
    output.erase(0, std::min<size_t>(output.size(), static_cast<size_t>(FOutputStart)));
  }
  const std::string reports = Reports(output);
  if (!reports.empty()) ADD_FAILURE() << "A program that the test started made a sanitizer report:\n" << reports;
}

}  // namespace halvora::test
