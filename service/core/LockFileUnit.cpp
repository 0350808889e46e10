// The lock file's sections. Every add or removal of an entry is one atomic
// rewrite of the lock file (platform/inifile), and a lock file that cannot
// be read raises rather than read as one without workers, so that no book is
// ever taken for finished by mistake. What the sections "Handover" and
// "Jobs" name is checked before it is used: only a plain file name, a GUID
// base name and a job number in the forms the service writes ever become
// part of a path, because a desktop user fills the books folder.
#include "LockFileUnit.h"

#include <cerrno>
#include <algorithm>
#include <exception>
#include <string_view>
#include <system_error>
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

namespace {

// An absolute path of plain names, as the service writes a work folder:
// nothing in it climbs out with "." or "..", no control character, and
// nothing that the file's reading would change (a blank at the end, bytes
// that are no UTF-8).
bool IsPlainAbsolutePath(const std::string& APath) {
  if (!APath.starts_with('/') || static_cast<unsigned char>(APath.back()) == ' ') return false;
  if (!platform::IsValidUtf8(APath)) return false;
  for (const char c : APath)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  size_t at = 1;
  while (at <= APath.size()) {
    const size_t slash = std::min(APath.find('/', at), APath.size());
    const std::string name = APath.substr(at, slash - at);
    if (name == "." || name == "..") return false;
    at = slash + 1;
  }
  return true;
}

}  // namespace

std::string JobRecordText(const TJobRecord& ARecord) {
  // A folder that would not be read back as written (a line break in it,
  // say) is not written: the job is then taken up in the folder of the
  // setting, as one of an earlier version is.
  const bool folder = IsPlainAbsolutePath(ARecord.WorkFolder);
  return ARecord.JobNo + "," + JobStepName(ARecord.Step) + (folder ? "," + ARecord.WorkFolder : "");
}

std::optional<TJobRecord> ParseJobRecord(const std::string& AText) {
  // The job number is of a fixed length, the step has no comma, and the
  // work folder, last, may have any.
  const size_t comma = AText.find(',');
  if (comma == std::string::npos || !IsJobNumber(AText.substr(0, comma))) return std::nullopt;
  const size_t folderComma = AText.find(',', comma + 1);
  const std::string name = AText.substr(comma + 1, folderComma == std::string::npos ? std::string::npos
                                                                                    : folderComma - comma - 1);
  const std::string folder = folderComma == std::string::npos ? "" : AText.substr(folderComma + 1);
  if (folderComma != std::string::npos && !IsPlainAbsolutePath(folder)) return std::nullopt;
  for (const auto& [step, stepName] : JobStepNames)
    if (name == stepName) return TJobRecord{AText.substr(0, comma), step, folder};
  return std::nullopt;
}

const TJobRecord* TLockFileRecord::Job(const std::string& AProducerId) const {
  for (const auto& [id, job] : Jobs)
    if (SameId(id, AProducerId)) return &job;
  return nullptr;
}

bool TLockFileRecord::IsRecordOf(const std::string& ABaseName) const {
  if (To.empty()) return false;
  return To == ABaseName || (IsDeliveredName(ABaseName) && HasWorker(Source));
}

bool TLockFileRecord::IsDeliveredName(const std::string& ABaseName) const {
  return From == ABaseName || (!FromExact && platform::AnsiToUtf8(platform::Utf8ToAnsi(ABaseName)) == From);
}

namespace {

// The whole lock file, read once. A missing one reads as empty; anything
// but a regular file under its name raises, as the INI layer does.
platform::TIniDocument ReadLockFileText(const TBook& ABook) {
  const std::string access = ABook.LockFileAccess();
  try {
    return platform::TIniDocument(platform::ReadFileBytes(access, true));
  } catch (const std::system_error& e) {
    if (e.code().value() == ENOENT) return platform::TIniDocument();
    throw platform::IniFileError(e.code(), "Cannot read INI file \"" + ABook.Path(LockFileExtension) + "\"");
  }
}

}  // namespace

TLockFileRecord ReadLockFile(const TBook& ABook) {
  const platform::TIniDocument text = ReadLockFileText(ABook);
  TLockFileRecord record;
  record.Workers = text.SectionRecord(WorkersSection);
  const std::vector<platform::IniEntry> handOver = text.Section(HandOverSection);
  if (const std::string* source = ValueOf(handOver, "Source")) record.Source = *source;
  if (const std::string* from = ValueOf(handOver, "From")) record.From = *from;
  if (const std::string* to = ValueOf(handOver, "To")) record.To = *to;
  if (!IsPlainFileName(record.From) || !IsGuidBaseName(record.To)) record.Source = record.From = record.To = "";
  record.FromExact = !(record.Workers.HeldInAnsi && record.From.find('?') != std::string::npos);
  for (const auto& entry : text.Section(JobsSection))
    if (const std::optional<TJobRecord> job = ParseJobRecord(entry.Value)) record.Jobs.emplace_back(entry.Key, *job);
  return record;
}

platform::IniSection ReadLockFileWorkers(const TBook& ABook) {
  return ReadLockFileText(ABook).SectionRecord(WorkersSection);
}

bool OnlyWorkerIs(const TBook& ABook, const std::string& AWorkerId) {
  const platform::IniSection workers = ReadLockFileWorkers(ABook);
  for (const platform::IniEntry& entry : workers.Entries)
    if (!workers.SameKey(entry.Key, AWorkerId)) return false;
  return true;
}

namespace {

platform::IniWrite JobEntry(const std::string& AProducerId, const TJobRecord& ARecord) {
  return {JobsSection, AProducerId, JobRecordText(ARecord)};
}

void WriteEntry(const THalvoraThread& AWriter, const TBook& ABook, const std::string& AWorkerId,
                const std::vector<platform::IniWrite>& AAlso, platform::TIniWriteMode AMode) {
  auto trace = Log()->Trace(AWriter, "AddToLockFile", {ABook.Path(LockFileExtension), AWorkerId});
  Log()->Send("Add lock entry: %s", {qtk::UnqualifiedTypeName(typeid(AWriter))});
  std::vector<platform::IniWrite> writes{{WorkersSection, AWorkerId, qtk::DateTimeToStr(qtk::Now())}};
  writes.insert(writes.end(), AAlso.begin(), AAlso.end());
  platform::WriteIniStrings(ABook.LockFileAccess(), writes, AMode, platform::TIniTexts::Exact);
}

}  // namespace

std::string WhyNoLockFileFor(const std::string& ABaseName) {
  // NAME_MAX less the staged file's ".", "." and 16 digits and ".tmp".
  constexpr size_t MaxLockFileName = 255 - 22;
  if (ABaseName.size() + std::string_view(LockFileExtension).size() > MaxLockFileName)
    return "its name is too long for its lock file";
  if (ABaseName.find_first_of("\r\n") != std::string::npos) return "its name holds a line break";
  if (static_cast<unsigned char>(ABaseName.front()) <= 0x20 || static_cast<unsigned char>(ABaseName.back()) <= 0x20)
    return "its name begins or ends with a blank";
  if (!platform::IsValidUtf8(ABaseName)) return "its name is not valid UTF-8";
  return "";
}

void CreateLockFile(const THalvoraThread& AWriter, const TBook& ABook, const std::string& ASourceId,
                    const std::string& ANewBase) {
  WriteEntry(AWriter, ABook, ASourceId,
             {{HandOverSection, "Source", ASourceId},
              {HandOverSection, "From", ABook.BaseName()},
              {HandOverSection, "To", ANewBase}},
             platform::TIniWriteMode::New);
}

void AddToLockFile(const THalvoraThread& AWriter, const TBook& ABook, const std::string& AWorkerId,
                   const std::vector<platform::IniWrite>& AAlso) {
  WriteEntry(AWriter, ABook, AWorkerId, AAlso, platform::TIniWriteMode::Existing);
}

namespace {

// One step of a job: its record with AStep, in one write. Whether it landed;
// a failure is logged under the step's name, and AError gets it.
bool WriteJobStep(const TBook& ABook, const std::string& AProducerId, TJobRecord AJob, TJobStep AStep,
                  const char* AContext, std::string* AError) {
  AJob.Step = AStep;
  try {
    platform::WriteIniStrings(ABook.LockFileAccess(), {JobEntry(AProducerId, AJob)}, platform::TIniWriteMode::Existing,
                              platform::TIniTexts::Exact);
    return true;
  } catch (const std::exception& e) {
    Log()->Send(AContext, e, false);
    if (AError) *AError = e.what();
    return false;
  }
}

// The producer's "Workers" entry goes, its job's record stays.
bool LeaveBook(const THalvoraThread& AWriter, const TBook& ABook, const std::string& AProducerId,
               const char* AContext, std::string* AError) {
  Log()->Send("Remove lock entry: %s", {qtk::UnqualifiedTypeName(typeid(AWriter))});
  try {
    if (!platform::DeleteIniKey(ABook.LockFileAccess(), WorkersSection, AProducerId))
      Log()->Send(TLogLevel::Warning, "WorkerId doesn't exists in Lock File");
    return true;
  } catch (const std::exception& e) {
    Log()->Send(AContext, e, false);
    if (AError) *AError = e.what();
    return false;
  }
}

}  // namespace

void EnterJob(const THalvoraThread& AWriter, const TBook& ABook, const std::string& AProducerId,
              const TJobRecord& AJob) {
  AddToLockFile(AWriter, ABook, AProducerId, {JobEntry(AProducerId, AJob)});
}

bool JobTakenUp(const TBook& ABook, const std::string& AProducerId, const TJobRecord& AJob, std::string* AError) {
  return WriteJobStep(ABook, AProducerId, AJob, TJobStep::Made, "JobTakenUp", AError);
}

bool JobRecorded(const TBook& ABook, const std::string& AProducerId, const TJobRecord& AJob, std::string* AError) {
  return WriteJobStep(ABook, AProducerId, AJob, TJobStep::Recorded, "JobRecorded", AError);
}

bool JobSubmitted(const TBook& ABook, const std::string& AProducerId, const TJobRecord& AJob, std::string* AError) {
  return WriteJobStep(ABook, AProducerId, AJob, TJobStep::Submitted, "JobSubmitted", AError);
}

bool JobReset(const TBook& ABook, const std::string& AProducerId, const TJobRecord& AJob, std::string* AError) {
  return WriteJobStep(ABook, AProducerId, AJob, AJob.Step, "JobReset", AError);
}

bool JobWaiting(const TBook& ABook, const std::string& AProducerId, const TJobRecord& AJob, std::string* AError) {
  return WriteJobStep(ABook, AProducerId, AJob, TJobStep::Waiting, "JobWaiting", AError);
}

bool JobEnded(const TBook& ABook, const std::string& AProducerId, const TJobRecord& AJob, std::string* AError) {
  return WriteJobStep(ABook, AProducerId, AJob, TJobStep::Ended, "JobEnded", AError);
}

bool JobSucceeded(const THalvoraThread& AWriter, const TBook& ABook, const std::string& AProducerId,
                  std::string* AError) {
  return LeaveBook(AWriter, ABook, AProducerId, "JobSucceeded", AError);
}

bool JobGivenUp(const THalvoraThread& AWriter, const TBook& ABook, const std::string& AProducerId,
                std::string* AError) {
  return LeaveBook(AWriter, ABook, AProducerId, "JobGivenUp", AError);
}

void RemoveFromLockFile(const THalvoraThread& AWriter, const TBook& ABook, const std::string& AWorkerId) {
  Log()->Send("Remove lock entry: %s", {qtk::UnqualifiedTypeName(typeid(AWriter))});
  try {
    // An unreadable file raises here: it is not taken for one without the
    // entry, and nothing of it is rewritten.
    if (!platform::DeleteIniKey(ABook.LockFileAccess(), WorkersSection, AWorkerId))
      Log()->Send(TLogLevel::Warning, "WorkerId doesn't exists in Lock File");
  } catch (const std::exception& e) {
    Log()->Send("RemoveFromLockFile", e, false);
  }
}

TLockEntry::TLockEntry(const THalvoraThread& AWriter, TBookPtr ABook, const std::string& AWorkerId)
    : FWriter(AWriter), FBook(std::move(ABook)), FWorkerId(AWorkerId) {
  AddToLockFile(FWriter, *FBook, FWorkerId);
}

TLockEntry::TLockEntry(const THalvoraThread& AWriter, TBookPtr ABook, const std::string& ASourceId,
                       const THandOver& AHandOver)
    : FWriter(AWriter), FBook(std::move(ABook)), FWorkerId(ASourceId) {
  CreateLockFile(FWriter, *FBook, FWorkerId, AHandOver.NewBase);
}

TLockEntry::~TLockEntry() {
  if (FKept) return;
  try {
    RemoveFromLockFile(FWriter, *FBook, FWorkerId);
  } catch (...) {
    // Its own failures are logged; this is only a log line that failed.
  }
}

}  // namespace halvora
