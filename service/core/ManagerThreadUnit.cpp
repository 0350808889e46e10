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
#include "inifile/IniFile.h"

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

namespace {

// A line that the manager logs for a section: its text, and whether the
// value is filled into it (a Format pattern) or follows it as "=value".
struct TSectionLine {
  const char* Text;
  bool Formatted;
};

// A section of halvora.conf whose active entries of registered types become
// the manager's children: the name of the step (its trace scope), the
// section, its types, and what is logged. The count line takes the number
// of entries, active or not; the other lines the entry's name.
struct TChildSection {
  const char* Name;
  const char* Section;
  TChildThreadTypes& (*Types)();
  TSectionLine Count;
  TSectionLine Inactive;
  TLogLevel UnsupportedLevel;
  const char* Created;
};

const TChildSection SourcesSection{
    "AddSources", "Sources", SourceTypes, {"Antal källor", false}, {"Källan är inte aktiv", false},
    TLogLevel::Warning, "Skapar source"};
const TChildSection ProcessesSection{
    "AddProcesses", "Processes", ProcessTypes, {"Hittade %d processer", true}, {"Processen är inte aktiv %s", true},
    TLogLevel::Information, "Skapar process"};

void SendSectionLine(const TSectionLine& ALine, const Variant& AValue) {
  if (ALine.Formatted) {
    Log()->Send(ALine.Text, qtk::TVarRecs{AValue});
  } else {
    Log()->Send(ALine.Text, AValue);
  }
}

// Creates the section's children and adds them to AManager, in file order.
// An entry whose creation or start raises ends the section there.
void AddChildren(TManagerThread& AManager, const TChildSection& ASection) {
  auto trace = Log()->Trace(&AManager, ASection.Name);
  const TJsonObject config = ReadConfigFile();
  const TJsonObject& entries = ConfigObject(config, ASection.Section);
  SendSectionLine(ASection.Count, Variant(static_cast<int64_t>(entries.size())));
  for (const auto& [id, entry] : entries.items()) {
    if (!ConfigBoolean(entry, "Active")) {
      SendSectionLine(ASection.Inactive, Variant(id));
      continue;
    }
    const TChildThreadFactory factory = ASection.Types().Find(ConfigString(entry, "Type"));
    if (!factory) {
      Log()->Send(ASection.UnsupportedLevel, "Angiven sourcetyp stöds inte", Variant(id));
      continue;
    }
    TBasicThreadPtr thread = factory(&AManager, id);
    Log()->Send(ASection.Created, Variant(id));
    AManager.Add(thread);
  }
}

// Every lock file is written under the writers' lock: while it is refused,
// no book is handed over, and each start says so, as only a write would
// otherwise.
void CheckWritersLock() {
  try {
    platform::CheckIniWriterLock();
  } catch (const platform::IniFileError& e) {
    Log()->Send(TLogLevel::Error, "No lock file can be written, so no book is produced until this is put right: %s",
                {std::string(e.what())});
  }
}

}  // namespace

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
  CheckWritersLock();
  try {
    AddChildren(*this, SourcesSection);
    AddChildren(*this, ProcessesSection);
  } catch (const std::exception& e) {
    Log()->Send("DoExecute", e, false);
  }
  while (!Terminated()) {
    Wait(StepMilliSecs);
    ReleaseEnded();
  }
  StopChildren();
}

void TManagerThread::Add(const TBasicThreadPtr& AThread) {
  auto trace = Log()->Trace(this, "Add");
  AThread->SetOnTerminate([this](platform::TThread* ASender) { OnTreadTerminate(ASender); });
  {
    // Listed before it starts, so that its end always finds it here. Started
    // without the list's lock: a thread's end handler takes that lock while
    // its joiner holds the thread's own, so the two are never taken in the
    // other order. A stop that comes between the two finds it listed, tells
    // it to stop, and it stops at its first look.
    std::lock_guard<std::mutex> g(FLock);
    FThreads.push_back(AThread);
  }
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
