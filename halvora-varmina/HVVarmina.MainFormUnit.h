// THVVarminaService: the download add-on's service, whose only work is the
// download mover. The host (platform/service) installs it under the
// settings below and calls its start and stop handlers on the host's
// service thread, one after the other. It takes pause and continue, which
// change only the state it reports: the mover goes on moving books.
#pragma once

#include <memory>

#include "VarminaDownloadThreadUnit.h"
#include "service/Service.h"

namespace varmina {

class THVVarminaService {
 public:
  static constexpr const char* ServiceName = "HVVarminaService";
  static constexpr const char* DisplayName = "Halvora Varmina Service";
  // Written by the host after INSTALL (platform::ServiceAfterInstall).
  static constexpr const char* Description = "Flyttar Varminafiler till Halvoramappen";

  THVVarminaService() = default;
  virtual ~THVVarminaService() = default;
  THVVarminaService(const THVVarminaService&) = delete;
  THVVarminaService& operator=(const THVVarminaService&) = delete;

  // The separator "Service Started" and "Startar Halvora Varmina", then a
  // new mover is created and started. A mover that cannot be created or
  // started is logged under "ServiceStart" (an exception line, so also an
  // event) and AStarted becomes false: the program then ends with status 1
  // instead of running on without a mover.
  void ServiceStart(bool& AStarted);
  // Between the enter line "Stoppar Halvora Varmina" and the exit line
  // "Halvora har stoppats", which is written however the handler ends: when
  // a start made a mover (also one that has ended by itself since),
  // "Stoppar Halvora Varmina" and StopThread, which waits at most 5000 ms.
  // The stopped mover is kept until the service object goes, because
  // releasing it waits for its thread without a limit.
  void ServiceStop(bool& AStopped);

  // The mover of the running service; none before a start, after a stop
  // and after a failed start.
  std::shared_ptr<TVarminaDownloadThread> VarminaThread() const { return FVarminaThread; }

  // The host's settings and handlers for this service object.
  platform::TServiceDefinition Definition();

 protected:
  // The mover of one start, created suspended. Tests make their own.
  virtual std::shared_ptr<TVarminaDownloadThread> CreateVarminaThread();

 private:
  std::shared_ptr<TVarminaDownloadThread> FVarminaThread;
  std::shared_ptr<TVarminaDownloadThread> FStoppedThread;
};

}  // namespace varmina
