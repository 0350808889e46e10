// The service host, which makes each service program one that systemd can
// run. Control arrives through descriptors that the one service thread polls:
// a signalfd for the host's signals, which are blocked in the program's
// threads so that only the signalfd takes them, and an eventfd for a stop
// asked for from within. So the start and stop handlers run one at a time on
// that thread, and the end of the process is bounded even when a thread of
// the program never finishes.
#include "service/Service.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "system/Fd.h"
#include "thread/StopBudget.h"
#include "thread/Thread.h"
#include "version/Version.h"

namespace platform {
namespace {

std::mutex GServiceLock;
int GStopEvent = -1;  // an eventfd while a service runs

sigset_t HostSignals(const TServiceDefinition& ADefinition) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  if (ADefinition.AcceptPauseContinue) {
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGCONT);
  }
  return set;
}

// The host's own failures go to standard error whoever watches, unlike the
// debugger output: under systemd they are the journal's only trace of why
// the service ended.
void ReportToStandardError(const std::string& ALine) { WriteAll(STDERR_FILENO, ALine + "\n"); }

void ReportError(const TServiceDefinition& ADefinition, const std::string& AWhat, int AErrno) {
  ReportToStandardError(ADefinition.ServiceName + ": " + AWhat + ": " + std::strerror(AErrno));
}

enum class TRequest { Stop, Pause, Continue, Failed };

// Blocks until SIGTERM, SIGINT, RequestServiceStop, or (where taken)
// SIGTSTP or SIGCONT, and takes it. Failed, with AErrno set, when the
// descriptors can no longer be waited for or read.
TRequest WaitForRequest(int ASignals, int AStopEvent, int& AErrno) {
  for (;;) {
    pollfd fds[2] = {{ASignals, POLLIN, 0}, {AStopEvent, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      AErrno = errno;
      return TRequest::Failed;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      signalfd_siginfo info;
      const ssize_t n = ::read(ASignals, &info, sizeof info);
      if (n == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGTSTP) return TRequest::Pause;
        if (info.ssi_signo == SIGCONT) return TRequest::Continue;
        return TRequest::Stop;
      }
    }
    if ((fds[1].revents & POLLIN) != 0) {
      uint64_t count = 0;
      if (::read(AStopEvent, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) return TRequest::Stop;
    }
    // Without POLLIN these never clear: waiting again would spin.
    for (const pollfd& fd : fds) {
      if ((fd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (fd.revents & POLLIN) == 0) {
        AErrno = EIO;
        return TRequest::Failed;
      }
    }
  }
}

// The service thread: start, then requests until a stop is granted. The
// signals are read from a signalfd rather than by sigwait, so that a stop
// requested from within the program needs no signal of its own.
int Serve(const TServiceDefinition& ADefinition, int ASignals, int AStopEvent) {
  bool started = true;
  if (ADefinition.OnStart) ADefinition.OnStart(started);
  if (!started) return 1;
  NotifyServiceManager("READY=1");
  for (;;) {
    int error = 0;
    const TRequest request = WaitForRequest(ASignals, AStopEvent, error);
    if (request == TRequest::Pause) {
      NotifyServiceManager("STATUS=Paused");
      continue;
    }
    if (request == TRequest::Continue) {
      NotifyServiceManager("STATUS=Running");
      continue;
    }
    if (request == TRequest::Failed) ReportError(ADefinition, "cannot wait for stop requests, stopping", error);
    NotifyServiceManager("STOPPING=1");
    bool stopped = true;
    if (ADefinition.OnStop) ADefinition.OnStop(stopped);
    // Without a way to wait, the service ends even when the handler refuses.
    if (request == TRequest::Failed) return 1;
    if (stopped) return 0;
    NotifyServiceManager("READY=1");
  }
}

int ServeInForeground(const TServiceDefinition& ADefinition) {
  const sigset_t set = HostSignals(ADefinition);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  // Both descriptors before the start: a service that could not be stopped
  // must not start.
  TFd stopEvent(::eventfd(0, EFD_CLOEXEC));
  if (stopEvent.Get() < 0) {
    ReportError(ADefinition, "cannot create the stop event", errno);
    return 1;
  }
  TFd signals(::signalfd(-1, &set, SFD_CLOEXEC));
  if (signals.Get() < 0) {
    ReportError(ADefinition, "cannot receive the stop signals", errno);
    return 1;
  }
  {
    std::lock_guard<std::mutex> g(GServiceLock);
    GStopEvent = stopEvent.Get();
  }
  std::atomic<bool> done{false};
  std::atomic<int> exitCode{0};
  std::thread service([&] {
    try {
      exitCode = Serve(ADefinition, signals.Get(), stopEvent.Get());
    } catch (const std::exception& e) {
      ReportToStandardError(ADefinition.ServiceName + ": " + e.what());
      exitCode = 1;
    }
    done = true;
    WakeMainThread();
  });
  // A wake that comes between the test and the wait is lost, so the wait
  // is short.
  while (!done) CheckSynchronize(50);
  service.join();
  {
    std::lock_guard<std::mutex> g(GServiceLock);
    GStopEvent = -1;
  }

  if (!WaitForAllThreads(HostFinalWaitMilliSecs)) {
    if (ADefinition.OnAbandonThreads) ADefinition.OnAbandonThreads();
    std::fflush(nullptr);
    ::_exit(exitCode);
  }
  return exitCode;
}

// "install", "/INSTALL", "-Install" and "--install" all name INSTALL.
bool IsSwitch(const char* AArgument, const char* ASwitch) {
  const char* p = AArgument;
  if (*p == '/') ++p;
  else if (p[0] == '-' && p[1] == '-') p += 2;
  else if (*p == '-') ++p;
  return ::strcasecmp(p, ASwitch) == 0;
}

bool IsHelp(const char* AArgument) {
  return IsSwitch(AArgument, "HELP") || std::strcmp(AArgument, "-h") == 0 || std::strcmp(AArgument, "-?") == 0 ||
         std::strcmp(AArgument, "/?") == 0;
}

std::string ProgramNameOf(const TServiceDefinition& ADefinition, const char* AArgv0) {
  if (!ADefinition.ProgramName.empty()) return ADefinition.ProgramName;
  const std::string path = AArgv0 == nullptr ? "" : AArgv0;
  return path.substr(path.rfind('/') + 1);
}

std::string Usage(const TServiceDefinition& ADefinition, const std::string& AProgram) {
  const std::string& name = ADefinition.ServiceName;
  return "Usage: " + AProgram + " [install | uninstall] [silent]\n"
         "       " + AProgram + " --help | --version\n"
         "Without an argument it runs the service " + name + " (" + ADefinition.DisplayName + ")\n"
         "in the foreground, as systemd starts it.\n"
         "  install    install and enable the systemd unit " + name + ".service\n"
         "  uninstall  remove the unit, its enabling link and its description again\n"
         "  silent     with install or uninstall: print no confirmation\n"
         "  --help     print this text\n"
         "  --version  print the program's name and version\n"
         "The words may be written in any case, with or without a leading /, - or --.\n";
}

}  // namespace

std::optional<int> AnswerServiceArguments(const TServiceDefinition& ADefinition, int argc, char** argv) {
  const std::string program = ProgramNameOf(ADefinition, argc > 0 ? argv[0] : nullptr);
  bool help = false, version = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (IsSwitch(argument, "INSTALL") || IsSwitch(argument, "UNINSTALL") || IsSwitch(argument, "SILENT")) continue;
    if (IsHelp(argument)) help = true;
    else if (IsSwitch(argument, "VERSION")) version = true;
    else {
      // Serving on a mistyped switch would start a second service beside
      // the installed one, on the same folders.
      std::fprintf(stderr, "%s: unknown argument \"%s\"\n%s", program.c_str(), argument,
                   Usage(ADefinition, program).c_str());
      return 2;
    }
  }
  if (help) {
    std::fputs(Usage(ADefinition, program).c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (version) {
    std::printf("%s\n", VersionLine(program).c_str());
    std::fflush(stdout);
    return 0;
  }
  return std::nullopt;
}

int RunService(const TServiceDefinition& ADefinition, int argc, char** argv) {
  if (const std::optional<int> answered = AnswerServiceArguments(ADefinition, argc, argv)) return *answered;
  bool install = false, uninstall = false, silent = false;
  for (int i = 1; i < argc; ++i) {
    install = install || IsSwitch(argv[i], "INSTALL");
    uninstall = uninstall || IsSwitch(argv[i], "UNINSTALL");
    silent = silent || IsSwitch(argv[i], "SILENT");
  }
  if (install) return InstallService(ADefinition, silent);
  if (uninstall) return UninstallService(ADefinition, silent);
  return ServeInForeground(ADefinition);
}

void RequestServiceStop() {
  std::lock_guard<std::mutex> g(GServiceLock);
  if (GStopEvent < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(GStopEvent, &one, sizeof one);
}

bool NotifyServiceManager(std::string_view AState) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (name == nullptr) return false;
  const size_t length = std::strlen(name);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An abstract address needs no closing NUL; a path does.
  if (length == 0 || (name[0] != '/' && name[0] != '@') || length > sizeof address.sun_path ||
      (name[0] == '/' && length == sizeof address.sun_path))
    return false;
  std::memcpy(address.sun_path, name, length);
  if (name[0] == '@') address.sun_path[0] = '\0';
  const TFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.Get() < 0) return false;
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  const ssize_t sent = ::sendto(fd.Get(), AState.data(), AState.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), size);
  return sent == static_cast<ssize_t>(AState.size());
}

}  // namespace platform
