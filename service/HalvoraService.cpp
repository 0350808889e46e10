// HalvoraService: the production service. Without a switch it serves in the
// foreground, as systemd runs it, until SIGTERM or SIGINT; INSTALL and
// UNINSTALL install and remove its systemd unit.
#include "CleanupThreadUnit.h"
#include "EpsonThreadUnit.h"
#include "KVBBooksSourceThreadUnit.h"
#include "LocalLibraryThreadUnit.h"
#include "MainFormUnit.h"
#include "NetPublisherThreadUnit.h"
#include "PrimeraThreadUnit.h"
#include "QTK.Log.Targets.h"
#include "QTK.Log.h"
#include "RimageThreadUnit.h"
#include "service/Service.h"

int main(int argc, char** argv) {
  // Every kind is registered before the manager, the first reader of the
  // registries, runs.
  halvora::RegisterKVBBooksSourceType();
  halvora::RegisterPrimeraProducerType();
  halvora::RegisterLocalLibraryProducerType();
  halvora::RegisterRimageProducerType();
  halvora::RegisterEpsonProducerType();
  halvora::RegisterNetPublisherProducerType();
  halvora::RegisterCleanupProcessType();
  // Errors, exceptions and warnings also go to the event log; the source is
  // not registered.
  qtk::Log()->AddLogTarget(std::make_shared<qtk::TEventLogTarget>("EVENT", "Halvora Event Viewer", false));
  int exitCode = 0;
  {
    halvora::THVService service;
    exitCode = platform::RunService(service.Definition(), argc, argv);
  }
  qtk::ShutdownLog();
  return exitCode;
}
