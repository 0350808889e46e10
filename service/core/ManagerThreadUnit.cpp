// The manager, the root of the service's threads. Its list is the one place
// that holds the children: a child's end handler takes it off on the main
// thread, and an ended child is released later on the manager's thread and
// outside the list's lock, since a release waits for its thread. The stop
// asks every child at once and waits for all of them within one bound, so
// that the service as a whole stops within the time the host allows.
#include "ManagerThreadUnit.h"

#include <algorithm>
#include <exception>

#include "Enums.h"
#include "QTK.Clock.h"
#include "QTK.DateTime.h"
#include "QTK.Log.Targets.h"
#include "QTK.Log.h"
#include "QTK.SysUtils.h"

namespace halvora {

using qtk::Log;
using qtk::TLogLevel;
using qtk::Variant;

TChildThreadTypes& SourceTypes() {
  static TChildThreadTypes types;
  return types;
}

TChildThreadTypes& ProcessTypes() {
  static TChildThreadTypes types;
  return types;
}

TManagerThread::~TManagerThread() {
  // Children released here may still run their end handlers, which take the
  // list's lock; so take them out first and release them without it.
  std::vector<TBasicThreadPtr> threads, ended;
  {
    std::lock_guard<std::mutex> g(FLock);
    threads.swap(FThreads);
    ended.swap(FEnded);
  }
}

std::string TManagerThread::LogFileName() {
  return qtk::ExtractFilePath(ConfigFileName()) + "halvora." + qtk::FormatDateTime("yyyymmdd", qtk::Now()) + ".log";
}

void TManagerThread::DoCreateThread() {
  TBasicThread::DoCreateThread();
  // The date in the name is the day the service started: a service that runs
  // past midnight goes on writing the same file.
  Log()->AddLogTarget(std::make_shared<qtk::TFileLogTarget>("FILE", LogFileName()));
}

void TManagerThread::DoExecute() {
  auto trace = Log()->Trace(this, "DoExecute");
  try {
    AddSources();
    AddProcesses();
  } catch (const std::exception& e) {
    Log()->Send("DoExecute", e, false);
  }
  while (!Terminated()) {
    Wait(StepMilliSecs);
    ReleaseEnded();
  }
  StopChildren();
}

void TManagerThread::AddSources() {
  auto trace = Log()->Trace(this, "AddSources");
  const TJsonObject config = ReadConfigFile();
  const TJsonObject& sources = ConfigObject(config, "Sources");
  Log()->Send("Antal källor", Variant(static_cast<int64_t>(sources.size())));
  for (const auto& [id, entry] : sources.items()) {
    if (!ConfigBoolean(entry, "Active")) {
      Log()->Send("Källan är inte aktiv", Variant(id));
      continue;
    }
    const TChildThreadFactory factory = SourceTypes().Find(ConfigString(entry, "Type"));
    if (!factory) {
      Log()->Send(TLogLevel::Warning, "Angiven sourcetyp stöds inte", Variant(id));
      continue;
    }
    TBasicThreadPtr thread = factory(this, id);
    Log()->Send("Skapar source", Variant(id));
    Add(thread);
  }
}

void TManagerThread::AddProcesses() {
  auto trace = Log()->Trace(this, "AddProcesses");
  const TJsonObject config = ReadConfigFile();
  const TJsonObject& processes = ConfigObject(config, "Processes");
  Log()->Send("Hittade %d processer", {static_cast<int64_t>(processes.size())});
  for (const auto& [id, entry] : processes.items()) {
    if (!ConfigBoolean(entry, "Active")) {
      Log()->Send("Processen är inte aktiv %s", {id});
      continue;
    }
    const TChildThreadFactory factory = ProcessTypes().Find(ConfigString(entry, "Type"));
    if (!factory) {
      Log()->Send("Angiven sourcetyp stöds inte", Variant(id));
      continue;
    }
    TBasicThreadPtr thread = factory(this, id);
    Log()->Send("Skapar process", Variant(id));
    Add(thread);
  }
}

void TManagerThread::Add(const TBasicThreadPtr& AThread) {
  auto trace = Log()->Trace(this, "Add");
  std::lock_guard<std::mutex> g(FLock);
  FThreads.push_back(AThread);
  AThread->SetOnTerminate([this](platform::TThread* ASender) { OnTreadTerminate(ASender); });
  if (!AThread->IsRunning()) AThread->StartThread();
}

void TManagerThread::OnTreadTerminate(platform::TThread* ASender) {
  auto trace = Log()->Trace(this, "OnTreadTerminate");
  std::lock_guard<std::mutex> g(FLock);
  const auto it =
      std::find_if(FThreads.begin(), FThreads.end(), [&](const TBasicThreadPtr& t) { return t.get() == ASender; });
  if (it == FThreads.end()) return;
  FEnded.push_back(std::move(*it));
  FThreads.erase(it);
}

size_t TManagerThread::ThreadCount() const {
  std::lock_guard<std::mutex> g(FLock);
  return FThreads.size();
}

void TManagerThread::ReleaseEnded() {
  std::vector<TBasicThreadPtr> ended;
  {
    std::lock_guard<std::mutex> g(FLock);
    ended.swap(FEnded);
  }
  // Each has left its end handler; its release joins a thread that ends.
}

void TManagerThread::StopChildren() {
  const int64_t deadline = qtk::MonotonicMilliSeconds() + ChildrenStopMilliSecs;
  // A source may hand over a producer while it is being stopped; another
  // round stops that one too.
  for (int round = 0; round < 3; ++round) {
    std::vector<TBasicThreadPtr> children;
    {
      std::lock_guard<std::mutex> g(FLock);
      children = FThreads;
    }
    if (children.empty()) break;
    if (round == 0) Log()->Send("Stoppar %d trådar", {static_cast<int64_t>(children.size())});
    for (const auto& child : children) child->Terminate();
    for (const auto& child : children) child->WaitFor(std::max<int64_t>(0, deadline - qtk::MonotonicMilliSeconds()));
    children.clear();
    ReleaseEnded();
  }
  const size_t left = ThreadCount();
  if (left > 0) Log()->Send(TLogLevel::Warning, "%d trådar har inte stoppats", {static_cast<int64_t>(left)});
}

}  // namespace halvora
