// The thread base: its making, its settings, its data module and the lock
// file's entries.
#include "HalvoraThreadUnit.h"

#include <exception>

#include "Enums.h"
#include "QTK.Clock.h"
#include "QTK.DateTime.h"

namespace halvora {

using qtk::Log;
using qtk::TLogLevel;

std::vector<platform::IniEntry> LockFileWorkers(const std::string& ALockFileName) {
  return platform::ReadIniSection(ALockFileName, LockFileSection);
}

THalvoraThread::THalvoraThread(TManagerThread* AManager, std::string ASourceId)
    : FManager(AManager), FSourceId(std::move(ASourceId)) {}

THalvoraDataModule& THalvoraThread::DataModule() {
  if (!FDataModule) FDataModule = std::make_unique<THalvoraDataModule>();
  return *FDataModule;
}

void THalvoraThread::ReadSourceSettings() {
  try {
    const TJsonObject config = ReadConfigFile();
    const TJsonObject& entry = ConfigObject(ConfigObject(config, "Sources"), FSourceId);
    FActive = ConfigBoolean(entry, "Active");
    FStartupDelay = SecondsToMilliSecs(ConfigInteger(entry, "Startup Delay"));
    SetIntervalMilliSecs(CheckIntervalMilliSecs(ConfigInteger(entry, "Check Interval")));
    Log()->Send("SourceId = %s", {FSourceId});
    Log()->Send("Name = %s", {ConfigString(entry, "Name")});
    Log()->Send("Active = %s", {std::string(FActive ? "-1" : "0")});
    Log()->Send("Startup Delay = %d", {static_cast<int64_t>(FStartupDelay)});
    Log()->Send("Check Interval = %d", {static_cast<int64_t>(IntervalMilliSecs())});
  } catch (const std::exception& e) {
    Log()->Send("Create", e, false);
  }
}

void THalvoraThread::DoCreateThread() {
  TBasicThread::DoCreateThread();
  const TJsonObject config = ReadConfigFile();
  const TJsonObject& halvora = ConfigObject(config, "halvora");
  FLibraryName = ConfigString(halvora, "Library Name");
  FDepartmentName = ConfigString(halvora, "Department Name");
  DataModule();
}

void THalvoraThread::DoDestroyThread() {
  qtk::TLogMethodScope scope(this, "DoDestroyThread");
  std::unique_ptr<THalvoraDataModule> module = std::move(FDataModule);
  module.reset();
  TBasicThread::DoDestroyThread();
}

void THalvoraThread::AddToLockFile(const std::string& AFileName, const std::string& AWorkerId) {
  auto trace = Log()->Trace(this, "AddToLockFile", {AFileName, AWorkerId});
  Log()->Send("Add lock entry: %s", {qtk::UnqualifiedTypeName(typeid(*this))});
  platform::WriteIniString(AFileName, LockFileSection, AWorkerId, qtk::DateTimeToStr(qtk::Now()));
}

void THalvoraThread::RemoveFromLockFile(const std::string& AFileName, const std::string& AWorkerId) {
  Log()->Send("Remove lock entry: %s", {qtk::UnqualifiedTypeName(typeid(*this))});
  try {
    // An unreadable file raises here: it is not taken for one without the
    // entry, and nothing of it is rewritten.
    if (!platform::DeleteIniKey(AFileName, LockFileSection, AWorkerId))
      Log()->Send(TLogLevel::Warning, "WorkerId doesn't exists in Lock File");
  } catch (const std::exception& e) {
    Log()->Send("RemoveFromLockFile", e, false);
  }
}

TLockEntry::TLockEntry(THalvoraThread& AThread, const std::string& AFileName, const std::string& AWorkerId)
    : FThread(AThread), FFileName(AFileName), FWorkerId(AWorkerId) {
  FThread.AddToLockFile(FFileName, FWorkerId);
}

TLockEntry::~TLockEntry() {
  if (FKept) return;
  try {
    FThread.RemoveFromLockFile(FFileName, FWorkerId);
  } catch (...) {
    // Its own failures are logged; this is only a log line that failed.
  }
}

}  // namespace halvora
