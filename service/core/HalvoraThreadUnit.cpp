// The service's thread base: the settings of its "Sources" entry, read when
// it is made, and its data module's life.
#include "HalvoraThreadUnit.h"

#include <exception>

#include "Enums.h"

namespace halvora {

using qtk::Log;

THalvoraThread::THalvoraThread(TManagerThread* AManager, std::string ASourceId)
    : FManager(AManager), FSourceId(std::move(ASourceId)) {}

THalvoraDataModule& THalvoraThread::DataModule() {
  if (!FDataModule) FDataModule = std::make_unique<THalvoraDataModule>();
  return *FDataModule;
}

void THalvoraThread::ReadSourceSettings() {
  // An error anywhere in this block is only logged, so the thread is still made. Fields already
  // assigned keep their new values, and the rest keep their defaults (inactive, no delay).
  try {
    const TJsonObject config = ReadConfigFile();
    const TJsonObject& entry = ConfigObject(ConfigObject(config, "Sources"), FSourceId);
    FActive = ConfigBoolean(entry, "Active");
    FStartupDelay = SecondsToMilliSecs(ConfigInteger(entry, "Startup Delay"));
    SetIntervalMilliSecs(CheckIntervalMilliSecs(ConfigInteger(entry, "Check Interval")));
    Log()->Send("SourceId = %s", {FSourceId});
    Log()->Send("Name = %s", {ConfigString(entry, "Name")});
    // Active is logged as "-1" for true and "0" for false.
    Log()->Send("Active = %s", {std::string(FActive ? "-1" : "0")});
    Log()->Send("Startup Delay = %d", {static_cast<int64_t>(FStartupDelay)});
    Log()->Send("Check Interval = %d", {static_cast<int64_t>(IntervalMilliSecs())});
  } catch (const std::exception& e) {
    Log()->Send("Create", e, false);
  }
}

void THalvoraThread::DoCreateThread() {
  // The base class's creation runs first. An unreadable configuration then throws to the creator.
  TBasicThread::DoCreateThread();
  const TJsonObject config = ReadConfigFile();
  const TJsonObject& halvora = ConfigObject(config, "halvora");
  FLibraryName = ConfigString(halvora, "Library Name");
  FDepartmentName = ConfigString(halvora, "Department Name");
  // The data module is made here, on the creating thread, so it already exists when the thread
  // runs.
  DataModule();
}

void THalvoraThread::DoDestroyThread() {
  qtk::TLogMethodScope scope(this, "DoDestroyThread");
  // FDataModule is emptied before the module is destroyed, so DataModuleAssigned reads false
  // meanwhile. The base teardown runs last.
  std::unique_ptr<THalvoraDataModule> module = std::move(FDataModule);
  module.reset();
  TBasicThread::DoDestroyThread();
}

}  // namespace halvora
