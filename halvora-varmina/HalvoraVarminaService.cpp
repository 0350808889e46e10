// HalvoraVarminaService: the download add-on's service. Without a switch it
// serves in the foreground, as systemd runs it, moving downloaded books into
// the books folder until SIGTERM or SIGINT; INSTALL and UNINSTALL install
// and remove its systemd unit.
#include "HVVarmina.MainFormUnit.h"

#include <memory>

int main(int argc, char** argv) {
  // The event log is the service's only target beside the debugger output.
  return qtk::RunServiceProgram([] { return std::make_unique<varmina::THVVarminaService>(); }, argc, argv);
}
