// The host of a service program, as systemd runs it and installs it.
//
// Command line. The switches INSTALL, UNINSTALL and SILENT, and HELP and
// VERSION, are matched without regard to case, with or without a leading
// "/", "-" or "--"; "-h", "-?" and "/?" are HELP too. Any other argument is
// refused before anything else happens: one line naming it and the usage go
// to standard error, and the program returns 2. HELP prints the usage to
// standard output and VERSION the program's name and version; both return 0
// and do nothing else, HELP winning over VERSION and both over the rest.
// INSTALL wins over UNINSTALL; SILENT alone changes nothing.
// - INSTALL writes the unit <systemd dir>/<ServiceName>.service (the folder
//   is $HALVORA_SYSTEMD_DIR, else /etc/systemd/system): Description= the
//   display name, ExecStart= the program's absolute path, Type=notify,
//   Restart=on-failure, WantedBy=multi-user.target, and the confinement of
//   the service: the protections that every unit gets (ServiceInstall.cpp
//   says what each one does to the service), the program's own folder as
//   the one folder under /usr and /etc that it may write, and what its
//   TServiceSandbox allows. It enables the unit with the link
//   multi-user.target.wants/<ServiceName>.service, and then runs
//   the after-install handler (ServiceAfterInstall unless the definition has
//   its own). A unit already there is replaced. A program whose path systemd
//   would not run (a quote, a backslash or a control character in it, or
//   bytes that are not UTF-8) is not installed.
//   The unit starts after local-fs.target and remote-fs.target. The
//   service's registry key gets its DisplayName, which the description
//   drop-in shows before the description.
// - UNINSTALL removes the link, the unit and the description drop-in
//   (<ServiceName>.service.d/description.conf), and the service's registry
//   key with its values and the empty keys above it; an administrator's own
//   drop-ins stay.
// Both print a confirmation unless SILENT is given, tell systemd nothing
// (run "systemctl daemon-reload" afterwards), and return 0. A file that
// cannot be written or removed (not root) is reported on standard error and
// returns 1; so does an uninstall of a service that is not installed.
//
// Serving. Without a switch the program serves in the foreground: the start
// handler runs on a service thread of the host while the calling thread,
// which must be the program's main thread, runs the dispatcher loop that
// takes the end handlers of ending threads (thread/Thread.h). When the start
// succeeds, "READY=1" goes to systemd over $NOTIFY_SOCKET. SIGTERM and SIGINT
// send "STOPPING=1" and run the stop handler on the same service thread;
// when it reports the service stopped, the host ends. A service that accepts
// pause and continue takes SIGTSTP and SIGCONT as well: they change only the
// state it reports ("STATUS=Paused", "STATUS=Running"); the service's threads
// go on working.
//
// Errors while serving: the host's signal and stop-request descriptors are
// made before the start handler runs, and when one cannot be made the host
// returns 1 without starting. A start handler that reports failure makes the
// host return 1 at once. When waiting for stop requests fails, the host
// reports it on standard error, runs the stop handler as for SIGTERM, and
// returns 1, so that systemd restarts the service.
//
// Ending is bounded: after the stop handler the host waits at most 4500 ms
// more for the program's threads. When some are still running then, it
// calls OnAbandonThreads and ends the process at once with the exit code,
// so that no thread runs on into static destruction.
//
// The host's signals are blocked in the calling thread, and in every thread
// started after RunService begins, until the process ends; only the service
// thread takes them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// What the unit of one service allows it beyond what every unit allows.
struct TServiceSandbox {
  // CapabilityBoundingSet=: the capabilities that root keeps (names such as
  // "CAP_LEASE"); none when empty.
  std::vector<std::string> Capabilities;
  // RestrictAddressFamilies=: the socket families beside AF_UNIX, which
  // every service has for $NOTIFY_SOCKET and syslog.
  std::vector<std::string> AddressFamilies;
  // PrivateTmp=: /tmp and /var/tmp of the service's own, which no other
  // program sees and which are emptied whenever the service stops.
  bool PrivateTmp = false;
  // StateDirectory=: a folder of the service's own below /var/lib (a
  // relative path, "halvora/work"), which systemd makes, root's and mode
  // 0755, before every start and names in $STATE_DIRECTORY
  // (platform::ServiceStateFolder); none when empty.
  std::string StateDirectory;
};

struct TServiceDefinition {
  // The program's file name, for its usage and version lines.
  std::string ProgramName;
  std::string ServiceName;
  std::string DisplayName;
  // Written after installation (see ServiceAfterInstall).
  std::string Description;
  bool AcceptPauseContinue = false;
  TServiceSandbox Sandbox;
  // On the service thread; AStarted arrives true.
  std::function<void(bool& AStarted)> OnStart;
  // On the service thread; AStopped arrives true. A handler that clears it
  // keeps the service running, reported ready again, until the next stop
  // request.
  std::function<void(bool& AStopped)> OnStop;
  // Called once, on the main thread, before the process ends at once.
  std::function<void()> OnAbandonThreads;
  // After INSTALL has written the unit; ServiceAfterInstall when empty. An
  // exception from it is reported and makes the installation return 1; the
  // unit stays installed.
  std::function<void()> OnAfterInstall;
};

// Runs the program as the command line says (see above); returns the
// program's exit code. Call it once, from main.
int RunService(const TServiceDefinition& ADefinition, int argc, char** argv);

// The part of RunService that needs no service: HELP, VERSION and an unknown
// argument are answered (see above) and give the exit code; nothing for a
// command line that installs, uninstalls or serves. For a main block that
// answers before it sets up anything else.
std::optional<int> AnswerServiceArguments(const TServiceDefinition& ADefinition, int argc, char** argv);

// INSTALL and UNINSTALL as the command line runs them; the exit code.
int InstallService(const TServiceDefinition& ADefinition, bool ASilent);
int UninstallService(const TServiceDefinition& ADefinition, bool ASilent);

// Asks the running service to stop, as SIGTERM does. Does nothing when no
// service runs.
void RequestServiceStop();

// The after-install handler that every service shares: the definition's
// Description becomes the "Description" value of the machine key
// SYSTEM\CurrentControlSet\Services\<ServiceName> and with it the drop-in
// <ServiceName>.service.d/description.conf ("<DisplayName>: <Description>",
// the display name being the one that INSTALL wrote). Nothing is written when the
// Description is empty or the key cannot be opened for writing; a value
// that cannot be written raises the registry's error.
void ServiceAfterInstall(const TServiceDefinition& ADefinition);

// Sends AState (lines of "NAME=value") as one datagram to the socket named
// by $NOTIFY_SOCKET: a path, or an abstract address beginning with "@".
// False when the variable is unset or names no such socket, or the send
// fails; any thread may call it.
bool NotifyServiceManager(std::string_view AState);

}  // namespace platform
