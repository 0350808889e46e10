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
#include "RimageThreadUnit.h"

#include <memory>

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
  return qtk::RunServiceProgram([] { return std::make_unique<halvora::THVService>(); }, argc, argv);
}
