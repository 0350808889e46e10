// HalvoraService: the production service. Without a switch it serves in the
// foreground, as systemd runs it, until SIGTERM or SIGINT.
#include "KVBBooksSourceThreadUnit.h"
#include "MainFormUnit.h"
#include "ProducerThreadUnit.h"
#include "QTK.Log.h"
#include "service/Service.h"

int main(int argc, char** argv) {
  // The producer kinds are known before the first source can hand a book over.
  halvora::RegisterProducerTypes();
  // The manager finds the source type of "Sources" entries registered
  // before it runs.
  halvora::RegisterSourceTypes();
  int exitCode = 0;
  {
    halvora::THVService service;
    exitCode = platform::RunService(service.Definition(), argc, argv);
  }
  qtk::ShutdownLog();
  return exitCode;
}
