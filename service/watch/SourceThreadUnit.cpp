// The source base: the kept producer ids, the cycle, and the making of one
// book's producers.
#include "SourceThreadUnit.h"

#include <exception>

#include "Enums.h"
#include "ManagerThreadUnit.h"
#include "QTK.Exception.h"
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
  {
    auto trace = Log()->Trace(this, "DoDestroyThread");
    FProducers.clear();
    FProducers.shrink_to_fit();
  }
  THalvoraThread::DoDestroyThread();
}

void TSourceThread::DoCycle() {
  Cleanup();
  Check();
}

void TSourceThread::CreateProducers(const qtk::TValueListClass& AParams) {
  auto trace = Log()->Trace(this, "CreateProducers");
  for (const std::string& id : FProducers) ProducerFactory(id, AParams);
}

std::shared_ptr<TProducerThread> TSourceThread::ProducerFactory(const std::string& AProducerId,
                                                                const qtk::TValueListClass&) {
  auto trace = Log()->Trace(this, "ProducerFactory");
  Log()->Send("Producter Id", qtk::Variant(AProducerId));
  return nullptr;
}

}  // namespace halvora
