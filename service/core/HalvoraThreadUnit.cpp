// The service's thread base and its lock-file entries. Every add or removal
// of an entry is one atomic rewrite of the lock file (platform/inifile), and
// a lock file that cannot be read raises rather than read as one without
// workers, so that no book is ever taken for finished by mistake. What the
// sections "Handover" and "Jobs" name is checked before it is used: only a
// plain file name, a GUID base name and a job number in the forms the service
// writes ever become part of a path, because a desktop user fills the books
// folder.
#include "HalvoraThreadUnit.h"

#include <exception>

#include "Enums.h"
#include "QTK.Clock.h"
#include "QTK.DateTime.h"
#include "QTK.Guid.h"
#include "codepage/Codepage.h"

namespace halvora {

using qtk::Log;
using qtk::TLogLevel;

std::vector<platform::IniEntry> LockFileWorkers(const std::string& ALockFileName) {
  return platform::ReadIniSection(ALockFileName, LockFileSection);
}

namespace {

constexpr std::pair<TJobStep, const char*> JobStepNames[] = {
    {TJobStep::Made, "made"},
    {TJobStep::Waiting, "waiting"},
    {TJobStep::Recorded, "recorded"},
    {TJobStep::Submitted, "submitted"},
    {TJobStep::Ended, "ended"},
};

// The lock file lies in the books folder, which a desktop user fills: what
// it names becomes part of paths only in the forms the service writes.
bool IsGuidBaseName(const std::string& AText) {
  const std::optional<qtk::TGUID> guid = qtk::TGUID::TryParse(AText);
  return AText.size() == 36 && guid && guid->ToBaseName() == AText;
}

bool IsPlainFileName(const std::string& AText) {
  return !AText.empty() && AText != "." && AText != ".." && AText.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

const std::string* ValueOf(const std::vector<platform::IniEntry>& AEntries, const char* AKey) {
  for (const auto& entry : AEntries)
    if (platform::SameTextAZ(entry.Key, AKey)) return &entry.Value;
  return nullptr;
}

}  // namespace

bool IsJobNumber(const std::string& AText) {
  const std::optional<qtk::TGUID> guid = qtk::TGUID::TryParse(AText);
  return AText.size() == 36 && guid && guid->ToJobNumber() == AText;
}

std::string JobStepName(TJobStep AStep) {
  for (const auto& [step, name] : JobStepNames)
    if (step == AStep) return name;
  return "";
}

std::string JobRecordText(const TJobRecord& ARecord) { return ARecord.JobNo + "," + JobStepName(ARecord.Step); }

std::optional<TJobRecord> ParseJobRecord(const std::string& AText) {
  const size_t comma = AText.rfind(',');
  if (comma == std::string::npos || !IsJobNumber(AText.substr(0, comma))) return std::nullopt;
  const std::string name = AText.substr(comma + 1);
  for (const auto& [step, stepName] : JobStepNames)
    if (name == stepName) return TJobRecord{AText.substr(0, comma), step};
  return std::nullopt;
}

const TJobRecord* TLockFileRecord::Job(const std::string& AProducerId) const {
  for (const auto& [id, job] : Jobs)
    if (SameId(id, AProducerId)) return &job;
  return nullptr;
}

TLockFileRecord ReadLockFile(const std::string& ALockFileName) {
  TLockFileRecord record;
  record.Workers = platform::ReadIniSectionRecord(ALockFileName, LockFileSection);
  const std::vector<platform::IniEntry> handOver = platform::ReadIniSection(ALockFileName, HandOverSection);
  if (const std::string* source = ValueOf(handOver, "Source")) record.Source = *source;
  if (const std::string* from = ValueOf(handOver, "From")) record.From = *from;
  if (const std::string* to = ValueOf(handOver, "To")) record.To = *to;
  if (!IsPlainFileName(record.From) || !IsGuidBaseName(record.To)) record.Source = record.From = record.To = "";
  for (const auto& entry : platform::ReadIniSection(ALockFileName, JobsSection))
    if (const std::optional<TJobRecord> job = ParseJobRecord(entry.Value)) record.Jobs.emplace_back(entry.Key, *job);
  return record;
}

std::vector<platform::IniWrite> HandOverEntries(const std::string& ASourceId, const std::string& AFrom,
                                                const std::string& ATo) {
  return {{HandOverSection, "Source", ASourceId}, {HandOverSection, "From", AFrom}, {HandOverSection, "To", ATo}};
}

platform::IniWrite JobEntry(const std::string& AProducerId, const TJobRecord& ARecord) {
  return {JobsSection, AProducerId, JobRecordText(ARecord)};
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

void THalvoraThread::AddToLockFile(const std::string& AFileName, const std::string& AWorkerId,
                                   const std::vector<platform::IniWrite>& AAlso) {
  auto trace = Log()->Trace(this, "AddToLockFile", {AFileName, AWorkerId});
  Log()->Send("Add lock entry: %s", {qtk::UnqualifiedTypeName(typeid(*this))});
  std::vector<platform::IniWrite> writes{{LockFileSection, AWorkerId, qtk::DateTimeToStr(qtk::Now())}};
  writes.insert(writes.end(), AAlso.begin(), AAlso.end());
  platform::WriteIniStrings(AFileName, writes);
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

TLockEntry::TLockEntry(THalvoraThread& AThread, const std::string& AFileName, const std::string& AWorkerId,
                       const std::vector<platform::IniWrite>& AAlso)
    : FThread(AThread), FFileName(AFileName), FWorkerId(AWorkerId) {
  FThread.AddToLockFile(FFileName, FWorkerId, AAlso);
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
