// THVVarminaService: the download add-on's service HVVarminaService ("Halvora
// Varmina Service"), whose only work is the download mover. Its start and
// stop are those of every service of one thread (QTK.ThreadService.h), with
// the lines "Startar Halvora Varmina", "Stoppar Halvora Varmina" (the stop's
// scope and the line before the mover is stopped) and "Halvora har
// stoppats". It takes pause and continue, which change only the state it
// reports: the mover goes on moving books.
#pragma once

#include <memory>

#include "QTK.ThreadService.h"
#include "VarminaDownloadThreadUnit.h"

namespace varmina {

class THVVarminaService : public qtk::TThreadService {
 public:
  THVVarminaService();
  std::shared_ptr<TVarminaDownloadThread> VarminaThread() const;

 protected:
  // The mover of one start, created suspended. Tests make their own.
  virtual std::shared_ptr<TVarminaDownloadThread> CreateVarminaThread();

 private:
  std::shared_ptr<qtk::TBasicThread> CreateWorker() final { return CreateVarminaThread(); }
};

}  // namespace varmina
