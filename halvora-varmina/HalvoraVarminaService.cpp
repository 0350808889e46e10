// HalvoraVarminaService: the download add-on's service. Without a switch it
// serves in the foreground, as systemd runs it, moving downloaded books into
// the books folder until SIGTERM or SIGINT; INSTALL and UNINSTALL install
// and remove its systemd unit.
#include "HVVarmina.MainFormUnit.h"
#include "QTK.Log.Targets.h"
#include "QTK.Log.h"
#include "service/Service.h"

int main(int argc, char** argv) {
  // Beside the debugger output, the service's only target: errors,
  // exceptions and warnings also go to the event log; the source is not
  // registered.
  qtk::Log()->AddLogTarget(std::make_shared<qtk::TEventLogTarget>("EVENT", "Halvora Event Viewer", false));
  int exitCode = 0;
  {
    varmina::THVVarminaService service;
    exitCode = platform::RunService(service.Definition(), argc, argv);
  }
  qtk::ShutdownLog();
  return exitCode;
}
