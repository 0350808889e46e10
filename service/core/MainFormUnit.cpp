// The production service: the manager is its thread. A start that cannot make
// or start the manager reports failure, so the host ends instead of serving
// without one; the shared service shell keeps the stopped manager, whose
// children may outlast its wait and still call it from their end handlers.
#include "MainFormUnit.h"

namespace halvora {

THVService::THVService()
    : TThreadService({.ProgramName = "HalvoraService",
                      .ServiceName = "HVService",
                      .DisplayName = "Halvora Service",
                      .Description = "Halvoras funktioner för att producera talböcker från KVB",
                      .StartLine = "Startar Halvora",
                      .StopName = "Stoppar Halvora",
                      .StoppingLine = "Stoppar Halvora Managerthread",
                      .StoppedLine = "Halvora har stoppats",
                      .Sandbox = {
                          // CAP_DAC_OVERRIDE: the books, work and library
                          // folders and the job folders of the device software
                          // belong to ordinary users; the service writes its
                          // lock files and copies there. CAP_FOWNER: clearing
                          // the files that the device software, another user,
                          // left in its job folders, which may have the sticky
                          // bit. CAP_SETUID, CAP_SETGID: every step on a
                          // book's RMF file and image is made with the rights
                          // of their owner, taken on per thread.
                          // CAP_LEASE: the write lease that tells whether
                          // anybody still has an image open. CAP_SYS_PTRACE:
                          // where a file system has no leases, the same check
                          // looks through /proc/<pid>/fd of other users'
                          // processes; the system-call filter still refuses
                          // ptrace itself. Reading a folder needs nothing
                          // beyond CAP_DAC_OVERRIDE, and nothing is chowned.
                          .Capabilities = {"CAP_DAC_OVERRIDE", "CAP_FOWNER", "CAP_SETUID", "CAP_SETGID", "CAP_LEASE",
                                           "CAP_SYS_PTRACE"},
                          // The Rimage server's "Host".
                          .AddressFamilies = {"AF_INET", "AF_INET6"},
                          // Folders of halvora.conf (work, job and device
                          // folders) may lie in /tmp, where the device
                          // software must see what the service writes; and a
                          // job taken up after a restart still needs it.
                          .PrivateTmp = false,
                          // The default work folders of producers without a
                          // "Work Folder" (DefaultWorkFolder): a folder in
                          // which only root can make a name.
                          .StateDirectory = "halvora/work",
                      }}) {}

std::shared_ptr<TManagerThread> THVService::ManagerThread() const {
  return std::static_pointer_cast<TManagerThread>(Worker());
}

std::shared_ptr<qtk::TBasicThread> THVService::CreateWorker() {
  return qtk::TBasicThread::CreateThread<TManagerThread>();
}

}  // namespace halvora
