// The lock file's sections. Every add or removal of an entry is one atomic
// rewrite of the lock file (platform/inifile), and a lock file that cannot
// be read raises rather than read as one without workers, so that no book is
// ever taken for finished by mistake. What the sections "Handover" and
// "Jobs" name is checked before it is used: only a plain file name, a GUID
// base name and a job number in the forms the service writes ever become
// part of a path, because a desktop user fills the books folder.
#include "LockFileUnit.h"

#include <exception>
#include <typeinfo>

#include "HalvoraThreadUnit.h"
#include "QTK.Clock.h"
#include "QTK.DateTime.h"
#include "QTK.Guid.h"
#include "QTK.Log.h"
#include "codepage/Codepage.h"
#include "files/Folder.h"
#include "files/PathWalk.h"

namespace halvora {

using qtk::Log;
using qtk::TLogLevel;

namespace {

constexpr const char* WorkersSection = "Workers";
constexpr const char* HandOverSection = "Handover";
constexpr const char* JobsSection = "Jobs";

constexpr std::pair<TJobStep, const char*> JobStepNames[] = {
    {TJobStep::Made, "made"},
    {TJobStep::Waiting, "waiting"},
    {TJobStep::Recorded, "recorded"},
    {TJobStep::Submitted, "submitted"},
    {TJobStep::Ended, "ended"},
};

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

bool IsOwnLockFile(const platform::TDirEntry& AEntry) {
  return AEntry.IsRegular && AEntry.Links == 1 && AEntry.Owner == platform::ProcessUserId() &&
         platform::IsClosedToOthers(AEntry.Owner, AEntry.Group, AEntry.Mode);
}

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
  record.Workers = ReadLockFileWorkers(ALockFileName);
  const std::vector<platform::IniEntry> handOver = platform::ReadIniSection(ALockFileName, HandOverSection);
  if (const std::string* source = ValueOf(handOver, "Source")) record.Source = *source;
  if (const std::string* from = ValueOf(handOver, "From")) record.From = *from;
  if (const std::string* to = ValueOf(handOver, "To")) record.To = *to;
  if (!IsPlainFileName(record.From) || !IsGuidBaseName(record.To)) record.Source = record.From = record.To = "";
  for (const auto& entry : platform::ReadIniSection(ALockFileName, JobsSection))
    if (const std::optional<TJobRecord> job = ParseJobRecord(entry.Value)) record.Jobs.emplace_back(entry.Key, *job);
  return record;
}

platform::IniSection ReadLockFileWorkers(const std::string& ALockFileName) {
  return platform::ReadIniSectionRecord(ALockFileName, WorkersSection);
}

bool OnlyWorkerIs(const std::string& ALockFileName, const std::string& AWorkerId) {
  const platform::IniSection workers = ReadLockFileWorkers(ALockFileName);
  for (const platform::IniEntry& entry : workers.Entries)
    if (!workers.SameKey(entry.Key, AWorkerId)) return false;
  return true;
}

std::vector<platform::IniWrite> HandOverEntries(const std::string& ASourceId, const std::string& AFrom,
                                                const std::string& ATo) {
  return {{HandOverSection, "Source", ASourceId}, {HandOverSection, "From", AFrom}, {HandOverSection, "To", ATo}};
}

platform::IniWrite JobEntry(const std::string& AProducerId, const TJobRecord& ARecord) {
  return {JobsSection, AProducerId, JobRecordText(ARecord)};
}

void WriteJobRecord(const std::string& ALockFileName, const std::string& AProducerId, const TJobRecord& ARecord) {
  platform::WriteIniStrings(ALockFileName, {JobEntry(AProducerId, ARecord)});
}

void AddToLockFile(const THalvoraThread& AWriter, const std::string& AFileName, const std::string& AWorkerId,
                   const std::vector<platform::IniWrite>& AAlso) {
  auto trace = Log()->Trace(AWriter, "AddToLockFile", {AFileName, AWorkerId});
  Log()->Send("Add lock entry: %s", {qtk::UnqualifiedTypeName(typeid(AWriter))});
  std::vector<platform::IniWrite> writes{{WorkersSection, AWorkerId, qtk::DateTimeToStr(qtk::Now())}};
  writes.insert(writes.end(), AAlso.begin(), AAlso.end());
  platform::WriteIniStrings(AFileName, writes);
}

void RemoveFromLockFile(const THalvoraThread& AWriter, const std::string& AFileName, const std::string& AWorkerId) {
  Log()->Send("Remove lock entry: %s", {qtk::UnqualifiedTypeName(typeid(AWriter))});
  try {
    // An unreadable file raises here: it is not taken for one without the
    // entry, and nothing of it is rewritten.
    if (!platform::DeleteIniKey(AFileName, WorkersSection, AWorkerId))
      Log()->Send(TLogLevel::Warning, "WorkerId doesn't exists in Lock File");
  } catch (const std::exception& e) {
    Log()->Send("RemoveFromLockFile", e, false);
  }
}

TLockEntry::TLockEntry(const THalvoraThread& AWriter, const std::string& AFileName, const std::string& AWorkerId,
                       const std::vector<platform::IniWrite>& AAlso)
    : FWriter(AWriter), FFileName(AFileName), FWorkerId(AWorkerId) {
  AddToLockFile(FWriter, FFileName, FWorkerId, AAlso);
}

TLockEntry::~TLockEntry() {
  if (FKept) return;
  try {
    RemoveFromLockFile(FWriter, FFileName, FWorkerId);
  } catch (...) {
    // Its own failures are logged; this is only a log line that failed.
  }
}

}  // namespace halvora
