// TSourceThread: the base of the service's sources, the threads that take
// books in and hand each one to the configured producers.
//
// A source keeps the ids of the "Producers" entries that were active when it
// was created, in file order; a producer switched on later is not used
// before the service starts again. Each cycle is Cleanup (finished books go)
// and then Check (new books come in). For one book, CreateProducers makes
// one producer per kept id through NewProducer, which reads "Active" again,
// and hands each to the manager, which starts it at once (TBookProducers,
// which also records the producers that could not be made).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "BookProducersUnit.h"
#include "HalvoraThreadUnit.h"
#include "QTK.ValueListClass.h"

namespace halvora {

class TProducerThread;

class TSourceThread : public THalvoraThread {
 public:
  using THalvoraThread::THalvoraThread;

  // The kept producer ids; empty before DoCreateThread and after
  // DoDestroyThread.
  const std::vector<std::string>& Producers() const { return FProducers; }

  // Clears finished books; nothing here.
  virtual void Cleanup() {}
  // One producer per kept id, each handed to the manager (Add), which lists
  // and starts it; returns how many were handed over. A producer that cannot
  // be made waits for a later cycle in the book's lock file, unless none at
  // all was made. An error of Add reaches the caller.
  virtual size_t CreateProducers(const qtk::TValueListClass& AParams, const TBookPtr& ABook);
  // The producer of the "Producers" entry AProducerId for ABook, whose job
  // parameters are AParams, made on this thread (its lock entry is added
  // here), or nullptr
  // when the entry is missing or not active. Raises what keeps it from being
  // made ("Producer type %s not registered", or the producer's own error).
  virtual std::shared_ptr<TProducerThread> NewProducer(const std::string& AProducerId,
                                                       const qtk::TValueListClass& AParams, const TBookPtr& ABook);
  // NewProducer with its errors logged under "ProducerFactory"; nullptr then.
  std::shared_ptr<TProducerThread> ProducerFactory(const std::string& AProducerId,
                                                   const qtk::TValueListClass& AParams, const TBookPtr& ABook);

 protected:
  void DoCreateThread() override;
  void DoDestroyThread() override;
  void DoCycle() override;

  // What Check reported at its last pass, and what the making of producers
  // reported, for lines that are written once while they stay true.
  TPassReports FCheckReports;

 private:
  std::vector<std::string> FProducers;
};

}  // namespace halvora
