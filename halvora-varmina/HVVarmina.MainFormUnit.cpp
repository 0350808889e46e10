// The add-on's service: the download mover is its thread, started with the
// service and stopped with it (the shared service shell keeps the stopped
// mover, so one that outlasted its stop is never freed while it still runs).
#include "HVVarmina.MainFormUnit.h"

namespace varmina {

THVVarminaService::THVVarminaService()
    : TThreadService({.ProgramName = "HalvoraVarminaService",
                      .ServiceName = "HVVarminaService",
                      .DisplayName = "Halvora Varmina Service",
                      .Description = "Flyttar Varminafiler till Halvoramappen",
                      .AcceptPauseContinue = true,
                      .StartLine = "Startar Halvora Varmina",
                      .StopName = "Stoppar Halvora Varmina",
                      .StoppingLine = "Stoppar Halvora Varmina",
                      .StoppedLine = "Halvora har stoppats",
                      .Sandbox = {
                          // CAP_DAC_OVERRIDE: reaching a user's download
                          // folder in a home folder that only its owner may
                          // enter, and the moves that root makes as itself.
                          // CAP_SETUID, CAP_SETGID: the moves of a user's
                          // folder are made under that user's file-system
                          // identity and groups.
                          .Capabilities = {"CAP_DAC_OVERRIDE", "CAP_SETUID", "CAP_SETGID"},
                          // The mover opens no network connection.
                          .AddressFamilies = {},
                          // It keeps nothing in /tmp.
                          .PrivateTmp = true,
                          // Nor anything of its own between two runs.
                          .StateDirectory = "",
                      }}) {}

std::shared_ptr<TVarminaDownloadThread> THVVarminaService::VarminaThread() const {
  return std::static_pointer_cast<TVarminaDownloadThread>(Worker());
}

std::shared_ptr<TVarminaDownloadThread> THVVarminaService::CreateVarminaThread() {
  return qtk::TBasicThread::CreateThread<TVarminaDownloadThread>(TVarminaProgram::Service);
}

}  // namespace varmina
