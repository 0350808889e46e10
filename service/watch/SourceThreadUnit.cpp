// The source base. A source keeps the ids of the producers that were active
// when it was made and offers each book to those alone; the factory reads the
// entry again, so a producer switched off since is passed over. A producer is
// handed to the manager once it is made and has its lock entry, and the
// manager starts it, so no producer runs unlisted.
#include "SourceThreadUnit.h"

#include <exception>

#include "Enums.h"
#include "ManagerThreadUnit.h"
#include "ProducerThreadUnit.h"
#include "QTK.Exception.h"
#include "QTK.Format.h"
#include "QTK.Log.h"

namespace halvora {

using qtk::Log;

void TSourceThread::DoCreateThread() {
  THalvoraThread::DoCreateThread();
  auto trace = Log()->Trace(this, "DoCreateThread");
  FProducers.clear();
  const TJsonObject config = ReadConfigFile();
  for (const auto& [id, entry] : ConfigObject(config, "Producers").items()) {
    if (ConfigBoolean(entry, "Active")) FProducers.push_back(id);
  }
}

void TSourceThread::DoDestroyThread() {
  // The trace holds until the thread base has freed the data module, so
  // that the base's lines sit inside it.
  auto trace = Log()->Trace(this, "DoDestroyThread");
  FProducers.clear();
  FProducers.shrink_to_fit();
  THalvoraThread::DoDestroyThread();
}

void TSourceThread::DoCycle() {
  Cleanup();
  Check();
}

size_t TSourceThread::CreateProducers(const qtk::TValueListClass& AParams, const TBookPtr& ABook) {
  auto trace = Log()->Trace(this, "CreateProducers");
  std::vector<TBookJob> jobs;
  for (const std::string& id : FProducers) jobs.push_back({id, std::nullopt});
  return TBookProducers(*this, FCheckReports).Offer(AParams, ABook, jobs, true).Made;
}

std::shared_ptr<TProducerThread> TSourceThread::NewProducer(const std::string& AProducerId,
                                                            const qtk::TValueListClass& AParams,
                                                            const TBookPtr& ABook) {
  auto trace = Log()->Trace(this, "ProducerFactory");
  Log()->Send("Producter Id", qtk::Variant(AProducerId));
  const TJsonObject config = ReadConfigFile();
  const TJsonObject& producers = ConfigObject(config, "Producers");
  if (!producers.contains(AProducerId)) return nullptr;
  const TJsonObject& entry = ConfigObject(producers, AProducerId);
  if (!ConfigBoolean(entry, "Active")) return nullptr;
  const std::string type = ConfigString(entry, "Type");
  const TProducerThreadType producerClass = ProducerTypes().Find(type);
  if (!producerClass) throw qtk::Exception(qtk::Format("Producer type %s not registered", {type}));
  return producerClass(Manager(), AProducerId, SourceId(), AParams, ABook);
}

std::shared_ptr<TProducerThread> TSourceThread::ProducerFactory(const std::string& AProducerId,
                                                                const qtk::TValueListClass& AParams,
                                                                const TBookPtr& ABook) {
  try {
    return NewProducer(AProducerId, AParams, ABook);
  } catch (const std::exception& e) {
    Log()->Send("ProducerFactory", e, false);
  }
  return nullptr;
}

}  // namespace halvora
