// Installing and removing a service: its systemd unit, the link that enables
// it, and its description drop-in. The unit is replaced whole and is never
// writable for others, the link is swapped in by a rename, and uninstalling
// removes only what installing made, so that an administrator's own drop-ins
// stay. Nothing here talks to systemd: the administrator reloads it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "codepage/Codepage.h"
#include "files/Files.h"
#include "files/StagedFile.h"
#include "paths/Paths.h"
#include "registry/Registry.h"
#include "service/Service.h"

namespace platform {
namespace {

std::string UnitFile(const TServiceDefinition& ADefinition) {
  return SystemdFolder() + "/" + ADefinition.ServiceName + ".service";
}

std::string WantsFolder() { return SystemdFolder() + "/multi-user.target.wants"; }

std::string WantsLink(const TServiceDefinition& ADefinition) {
  return WantsFolder() + "/" + ADefinition.ServiceName + ".service";
}

// A path as one word of a unit's setting: quoted, so that a folder with
// blanks stays one word, and with "%" doubled, because systemd expands
// specifiers in paths. A path with a quote, a backslash or a control
// character, or one that is not UTF-8, is one that systemd refuses however
// it is written, so no unit is written for it.
std::string PathWord(const std::string& APath) {
  bool refused = !IsValidUtf8(APath);
  for (char c : APath) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '"' || c == '\'' || c == '\\') refused = true;
  }
  if (refused)
    throw std::system_error(EINVAL, std::generic_category(),
                            "systemd runs no program whose path holds a quote, a backslash or a control character, "
                            "or is not UTF-8; move it elsewhere: " + APath);
  std::string word = "\"";
  for (char c : APath) {
    if (c == '%') word += "%%";
    else word += c;
  }
  return word + "\"";
}

// The program as ExecStart= names it, so that systemd runs exactly this
// file. The ":" prefix turns systemd's "$" expansion off: that expansion
// never touches the path it runs, only the argv[0] it passes, so "$$" would
// break the path while a "${...}" left alone would change argv[0].
std::string ExecStartWord(const std::string& AProgram) { return ":" + PathWord(AProgram); }

// The folder of the program: its log file goes there.
std::string ProgramFolder(const std::string& AProgram) {
  const auto slash = AProgram.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : AProgram.substr(0, slash);
}

std::string Joined(const std::vector<std::string>& AWords) {
  std::string text;
  for (const std::string& word : AWords) text += (text.empty() ? "" : " ") + word;
  return text;
}

// The confinement of every service. Both run as root and work on folders
// that an administrator may put anywhere, so nothing here may hide or
// freeze a folder that a halvora.conf can name, beyond the system folders
// that the README lists:
// - UMask=0022: what the services write (lock files, the library, work
//   copies that the device software reads) is readable for all, as before.
// - NoNewPrivileges=, RestrictSUIDSGID=: the services start no program, and
//   no file they make or copy is set-user-id or set-group-id.
// - PrivateDevices=: a /dev of null, zero, random and the like (and the
//   /dev/log link of syslog); the services open no device.
// - ProtectSystem=full: /usr, /boot, /efi and /etc read-only; /var (the
//   drive root /var/lib/halvora/drives and the registry store) stays
//   writable, and ReadWritePaths= keeps the program's own folder writable
//   wherever it lies, for the log file beside the program.
// - StateDirectory=, where the definition names one: systemd makes the
//   folder and every missing parent, root's and 0755, before each start,
//   so that only root can make a name in it.
// - ProtectKernelTunables=, ProtectKernelModules=, ProtectKernelLogs=,
//   ProtectControlGroups=, ProtectClock=, ProtectHostname=: /proc/sys,
//   /sys and the cgroup tree read-only, no modules, no kernel log, no
//   clock or host name to set; the services only read the clock.
// - RestrictRealtime=, RestrictNamespaces=, LockPersonality=: the threads
//   run at normal priority, in the host's namespaces, with the native ABI.
// - SystemCallArchitectures=native, SystemCallFilter=@system-service: the
//   calls of an ordinary service, which include taking on a user's file
//   identity (setfsuid, setfsgid, setgroups, setresuid, ...) and chown,
//   but not ptrace, mount, reboot or loading modules. Without
//   process_vm_readv and process_vm_writev as well, CAP_SYS_PTRACE, where a
//   service keeps it, opens other processes' /proc entries and no more. A
//   call outside the list fails with EPERM (SystemCallErrorNumber=), which
//   the code reports like any failed call, rather than killing the service.
// - LimitNOFILE=65536: every book in production keeps its folder open, so
//   that no step on it looks its path up again; a walk of the books folder
//   holds a bounded number more.
// Neither unit has ProtectHome=: books, work, library and download folders
// may lie under /home, and the services must write there. Both start after
// the local and remote file systems are mounted, since those folders may lie
// on a share.
std::string UnitText(const TServiceDefinition& ADefinition, const std::string& AProgram) {
  const TServiceSandbox& sandbox = ADefinition.Sandbox;
  std::vector<std::string> families{"AF_UNIX"};
  families.insert(families.end(), sandbox.AddressFamilies.begin(), sandbox.AddressFamilies.end());
  return "[Unit]\n"
         "Description=" + SystemdValue(ADefinition.DisplayName) + "\n"
         "After=local-fs.target remote-fs.target\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "ExecStart=" + ExecStartWord(AProgram) + "\n"
         "Restart=on-failure\n"
         "UMask=0022\n"
         "LimitNOFILE=65536\n"
         "CapabilityBoundingSet=" + Joined(sandbox.Capabilities) + "\n"
         "NoNewPrivileges=yes\n"
         "RestrictSUIDSGID=yes\n"
         "PrivateTmp=" + (sandbox.PrivateTmp ? "yes" : "no") + "\n"
         "PrivateDevices=yes\n"
         "ProtectSystem=full\n"
         "ReadWritePaths=" + PathWord(ProgramFolder(AProgram)) + "\n" +
         (sandbox.StateDirectory.empty() ? "" : "StateDirectory=" + sandbox.StateDirectory + "\n") +
         "ProtectKernelTunables=yes\n"
         "ProtectKernelModules=yes\n"
         "ProtectKernelLogs=yes\n"
         "ProtectControlGroups=yes\n"
         "ProtectClock=yes\n"
         "ProtectHostname=yes\n"
         "RestrictRealtime=yes\n"
         "RestrictNamespaces=yes\n"
         "LockPersonality=yes\n"
         "RestrictAddressFamilies=" + Joined(families) + "\n"
         "SystemCallArchitectures=native\n"
         "SystemCallFilter=@system-service\n"
         "SystemCallFilter=~process_vm_readv process_vm_writev\n"
         "SystemCallErrorNumber=EPERM\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

// The link as "systemctl enable" makes it; one that is there is replaced.
void MakeLink(const std::string& ATarget, const std::string& ALink) {
  if (::symlink(ATarget.c_str(), ALink.c_str()) == 0) return;
  if (errno != EEXIST) throw FileError(TFileStep::Create, errno, ALink);
  const std::string temporary = ALink + ".new";
  ::unlink(temporary.c_str());
  if (::symlink(ATarget.c_str(), temporary.c_str()) != 0) throw FileError(TFileStep::Create, errno, ALink);
  if (::rename(temporary.c_str(), ALink.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw FileError(TFileStep::Rename, error, ALink);
  }
}

// Whether AFile was there to remove; raises when it stays.
bool RemoveIfThere(const std::string& AFile) {
  if (::unlink(AFile.c_str()) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  throw FileError(TFileStep::Delete, errno, AFile);
}

int Failure(const TServiceDefinition& ADefinition, const char* AAction, const std::exception& AError) {
  std::string hint;
  if (const auto* e = dynamic_cast<const std::system_error*>(&AError)) {
    const int code = e->code().value();
    if (code == EACCES || code == EPERM || code == EROFS) hint = " (this needs root)";
  }
  std::fprintf(stderr, "%s: cannot %s the service: %s%s\n", ADefinition.ServiceName.c_str(), AAction, AError.what(),
               hint.c_str());
  return 1;
}

}  // namespace

void ServiceAfterInstall(const TServiceDefinition& ADefinition) {
  if (ADefinition.Description.empty()) return;
  // A key that cannot be opened leaves the service without its description.
  WriteServiceDescription(ADefinition.ServiceName, ADefinition.Description);
}

int InstallService(const TServiceDefinition& ADefinition, bool ASilent) {
  const std::string unit = UnitFile(ADefinition);
  try {
    const std::string program = ExecutablePath();
    ForceDirectories(SystemdFolder());
    ReplaceFileContents(unit, UnitText(ADefinition, program));
    // Not writable for others, whatever the umask: systemd warns otherwise.
    if (::chmod(unit.c_str(), 0644) != 0) throw FileError(TFileStep::Write, errno, unit);
    ForceDirectories(WantsFolder());
    MakeLink(unit, WantsLink(ADefinition));
    // As the service control manager keeps it; the description drop-in
    // shows it before the description. A registry that cannot be opened
    // leaves the unit's own Description=, which is the display name too.
    WriteServiceDisplayName(ADefinition.ServiceName, ADefinition.DisplayName);
  } catch (const std::exception& e) {
    return Failure(ADefinition, "install", e);
  }
  try {
    if (ADefinition.OnAfterInstall) ADefinition.OnAfterInstall();
    else ServiceAfterInstall(ADefinition);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: installed as %s, but the after-install step failed: %s\n",
                 ADefinition.ServiceName.c_str(), unit.c_str(), e.what());
    return 1;
  }
  if (!ASilent)
    std::printf("Service %s (%s) installed as %s.\nRun \"systemctl daemon-reload\", then \"systemctl start %s\".\n",
                ADefinition.ServiceName.c_str(), ADefinition.DisplayName.c_str(), unit.c_str(),
                ADefinition.ServiceName.c_str());
  return 0;
}

int UninstallService(const TServiceDefinition& ADefinition, bool ASilent) {
  const std::string unit = UnitFile(ADefinition);
  bool installed = false;
  try {
    installed = RemoveIfThere(WantsLink(ADefinition));
    installed = RemoveIfThere(unit) || installed;
    DeleteServiceKey(ADefinition.ServiceName);
    // Only when empty: an administrator's own drop-ins stay.
    ::rmdir((unit + ".d").c_str());
  } catch (const std::exception& e) {
    return Failure(ADefinition, "uninstall", e);
  }
  if (!installed) {
    std::fprintf(stderr, "%s: the service is not installed (no %s)\n", ADefinition.ServiceName.c_str(), unit.c_str());
    return 1;
  }
  if (!ASilent)
    std::printf("Service %s uninstalled: %s removed.\nRun \"systemctl daemon-reload\".\n",
                ADefinition.ServiceName.c_str(), unit.c_str());
  return 0;
}

}  // namespace platform
