// A program of the build as a child process of an end-to-end test.
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace halvora::test {

TChildProcess::TChildProcess(const std::string& AProgram, const std::vector<std::string>& AArguments,
                             const std::string& AOutputFile) {
  std::vector<std::string> args{AProgram};
  args.insert(args.end(), AArguments.begin(), AArguments.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (!AOutputFile.empty()) {
    ::posix_spawn_file_actions_addopen(&actions, 1, AOutputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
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
}

void TChildProcess::Signal(int ASignal) {
  if (Running()) ::kill(FPid, ASignal);
}

bool TChildProcess::Running() {
  if (FPid <= 0 || FStatus != -1) return false;
  int status = 0;
  if (::waitpid(FPid, &status, WNOHANG) == FPid) {
    FStatus = status;
    return false;
  }
  return true;
}

int TChildProcess::WaitForExit(std::chrono::milliseconds ATimeout) {
  WaitUntil([this] { return !Running(); }, ATimeout);
  return FStatus;
}

}  // namespace halvora::test
