// The producer base and the producer-type registry. Whatever becomes of a
// job, the base decides whether its book may go: the producer's lock entry is
// removed only after a success, or after a run whose job no device ever had.
// Each step of the job is written into the lock file as it is reached, so
// that a start after a kill knows whether the device may have the job. The
// label fields and the work copies are made here for every kind, the copies
// never through a link, since a desktop user fills the books folder.
#include "ProducerThreadUnit.h"

#include <algorithm>

#include "Enums.h"
#include "QTK.Clock.h"
#include "QTK.Format.h"
#include "QTK.Helpers.h"
#include "QTK.IOUtils.h"
#include "QTK.Misc.h"
#include "QTK.Types.Helpers.h"
#include "RMF.h"
#include "codepage/Codepage.h"
#include "files/Files.h"
#include "files/FolderTree.h"
#include "files/StagedFile.h"
#include "inifile/IniFile.h"
#include "system/FaultSeam.h"
#include "QTK.SysUtils.h"

namespace halvora {

using qtk::ExtractFileExt;
using qtk::ExtractFilePath;
using qtk::IncludeTrailingPathDelimiter;
using qtk::Log;
using qtk::TLogLevel;
using qtk::TQTKStringHelper;
using qtk::Variant;

namespace {

// Folders whose books belong to no branch library.
const std::vector<std::string> MainFolderNames{"JNBooks", "KVBbooks", "KVBMovies"};

std::string MessageOf(const std::exception& AException) { return AException.what(); }

}  // namespace

// --- ProducerTypes ---------------------------------------------------------

TProducerTypes& ProducerTypes() {
  static TProducerTypes types;
  return types;
}

namespace {

std::mutex& DeviceFoldersLock() {
  static std::mutex lock;
  return lock;
}

std::vector<std::string>& DeviceFolderList() {
  static std::vector<std::string> folders;
  return folders;
}

}  // namespace

void AddDeviceFolder(const std::string& AFolder) {
  std::lock_guard<std::mutex> lock(DeviceFoldersLock());
  std::vector<std::string>& folders = DeviceFolderList();
  if (std::find(folders.begin(), folders.end(), AFolder) == folders.end()) folders.push_back(AFolder);
}

std::vector<std::string> DeviceFolders() {
  std::lock_guard<std::mutex> lock(DeviceFoldersLock());
  return DeviceFolderList();
}

// --- Failures of jobs that are tried again ---------------------------------

namespace {

std::mutex& FailuresLock() {
  static std::mutex lock;
  return lock;
}

std::map<std::string, std::string>& LastFailures() {
  static std::map<std::string, std::string> failures;
  return failures;
}

}  // namespace

bool FirstFailure(const std::string& AKey, const std::string& AReason) {
  std::lock_guard<std::mutex> lock(FailuresLock());
  std::map<std::string, std::string>& failures = LastFailures();
  if (AReason.empty()) {
    failures.erase(AKey);
    return false;
  }
  const auto [at, added] = failures.try_emplace(AKey, AReason);
  if (added) return true;
  if (at->second == AReason) return false;
  at->second = AReason;
  return true;
}

// --- TProducerThread -------------------------------------------------------

TProducerThread::TProducerThread(TManagerThread* AManager, const std::string& AProducerId,
                                 const std::string& ASourceId, const qtk::TValueListClass& AParams, TBookPtr ABook)
    : THalvoraThread(AManager, ASourceId),
      FJobNo(AParams.GetValueAsString(JobNoParam)),
      FProducerId(AProducerId),
      FRMFFileName(AParams.GetValueAsString("RMFFileName")),
      FISOFileName(AParams.GetValueAsString("ISOFileName")),
      FLockFileName(AParams.GetValueAsString("LockFileName")),
      FBook(std::move(ABook)),
      FMediaType(AParams.GetValueAsString("MediaType")),
      FCopies(AParams.GetValueAsInt("Copies")) {
  const std::string workFolder = AParams.GetValueAsString(JobWorkFolderParam);
  const std::optional<TJobRecord> record =
      FJobNo.empty() ? std::nullopt
                     : ParseJobRecord(FJobNo + "," + AParams.GetValueAsString(JobStepParam) +
                                      (workFolder.empty() ? "" : "," + workFolder));
  if (record) {
    FResumeStep = record->Step;
    // Its work copies lie where they were made. A job that waits has none,
    // and is made where the setting says now, mended or not.
    if (record->Step != TJobStep::Waiting) FRecordedWorkFolder = record->WorkFolder;
  } else {
    FJobNo = qtk::NewGuid().ToJobNumber();
  }
}

void TProducerThread::LogCreateFailure(const std::exception& AException) {
  Log()->Send("TProducerThread.Create", Variant(MessageOf(AException)));
}

void TProducerThread::ReadProducerSettings() {
  FIncreaseProductionCount = true;
  const TJsonObject config = ReadConfigFile();
  const TJsonObject& entry = ConfigObject(ConfigObject(config, "Producers"), FProducerId);

  FWorkFolder = FRecordedWorkFolder.empty() ? ProducerWorkFolder(FProducerId, entry) : FRecordedWorkFolder;
  FDefaultWorkFolder = FWorkFolder == DefaultWorkFolder(FProducerId);
  if (FDefaultWorkFolder) {
    // A folder under this name that someone else made, or may change, could
    // hand the device another image.
    MakeDefaultWorkFolder(FProducerId);
  } else {
    platform::ForceDirectories(FWorkFolder);
  }

  FLabelFileName = ConfigPath(entry, "Label File");
  if (!platform::FileExists(FLabelFileName)) Log()->Send("Label File doesn't exists", Variant(FLabelFileName));

  // A job taken up has its entry and its record already.
  if (!FResumeStep) EnterJob(*this, *FBook, FProducerId, Job(TJobStep::Made));

  const TJsonObject& halvora = ConfigObject(config, "halvora");
  if (ConfigHas(halvora, "UseUTF8")) FUseUTF8 = ConfigBoolean(halvora, "UseUTF8");
}

void TProducerThread::SetSimulateBurn(bool AValue) {
  if (IsRunning())
    throw qtk::Exception(qtk::UnqualifiedTypeName(typeid(*this)) +
                         ": Can't set property SimulateBurn while thread is running.");
  FSimulateBurn.store(AValue);
}

void TProducerThread::SetSimulatePrint(bool AValue) {
  if (IsRunning())
    throw qtk::Exception(qtk::UnqualifiedTypeName(typeid(*this)) +
                         ": Can't set property SimulatePrint while thread is running.");
  FSimulatePrint.store(AValue);
}

TJobState TProducerThread::JobState() { return TJobState::NotHandedOver; }

void TProducerThread::DoExecute() {
  auto trace = Log()->Trace(this, "DoExecute");
  try {
    if (FResumeStep) {
      const TJobState state = JobState();
      // The device may still have it; only an operator can tell.
      if (state == TJobState::Unknown) {
        DoDestroyThread();
        return;
      }
      FHandedOver = state != TJobState::NotHandedOver;
      if (FHandedOver) SetWorkFileNames();
    }
    if (!FHandedOver && (CopiesRefused() || DeviceFileRefused())) {
      DoDestroyThread();
      return;
    }
    if (!Terminated() && !FHandedOver) {
      Prepare();
      platform::FaultPoint("producer-prepared");
    }
    if (Terminated()) {
      // Not produced yet: the entry stays for the next start.
      FOutcome = TRunEnd::Stopped;
      Log()->Send(TLogLevel::Warning,
                  "The service stopped before the book %s was produced by %s: it stays in the books folder and is "
                  "taken up at the next start",
                  {FRMFFileName, FProducerId});
      if (!FHandedOver) Cleanup();
    } else {
      Produce();
      // After a stop that ended the job its device may go on with it.
      if (FOutcome != TRunEnd::Stopped) Cleanup();
    }
  } catch (const std::exception& e) {
    // The run ends here and Cleanup is skipped: a production in doubt keeps
    // its lock entry, so the source leaves the book's files alone.
    Log()->Send(MessageOf(e));
    // Unless no device had the job: a copy, a folder or a file of the
    // service's own failed, and the book waits for the next try.
    if (!Terminated() && !JobWithDevice() && FOutcome == TRunEnd::Running) {
      KeepBook(MessageOf(e), false);
      try {
        Cleanup();
      } catch (const std::exception& cleanupError) {
        Log()->Send("Cleanup", cleanupError, false);
      }
    }
  }
  // Last, once the work copies are gone: from now on the source may make
  // the job again, into the same names.
  if (FTryAgain) RecordUntilItLands("waits for the next cycle", [&](std::string& AError) {
    return JobWaiting(*FBook, FProducerId, Job(TJobStep::Waiting), &AError);
  });
  DoDestroyThread();
}

std::string TProducerThread::GetWorkFolder() {
  return IncludeTrailingPathDelimiter(IncludeTrailingPathDelimiter(BaseWorkFolder()) + FJobNo);
}

void TProducerThread::Prepare() {
  auto trace = Log()->Trace(this, "Prepare");
  const std::string workFolder = GetWorkFolder();
  if (!TQTKStringHelper::IsEmpty(workFolder) && !platform::DirectoryExists(workFolder)) {
    Log()->Send("Creating work folder", Variant(workFolder));
    platform::ForceDirectories(workFolder);
  }

  const std::vector<std::string> fields = ReadLabelFields();
  FLabelFileFields.insert(FLabelFileFields.end(), fields.begin(), fields.end());

  SetWorkFileNames();
  const bool hasLabel = platform::FileExists(FLabelFileName);
  if (!hasLabel) Log()->Send("Label File doesn't exists", Variant(FLabelFileName));
  Log()->Send("Copying ISO file %s -> %s", {FISOFileName, FWorkISOFileName});
  // The image is opened through the book, with its owner's rights and never
  // through a link, and copied with the service's own.
  std::optional<platform::TSourceFile> image;
  try {
    image.emplace(FBook->OpenImage());
  } catch (const platform::FileError& e) {
    qtk::RaiseFileError(e);
  }
  // A copy that could not end would fill the disk and be thrown away again,
  // at every cycle that tries the job again.
  const int64_t free = platform::FreeBytes(ExtractFilePath(FWorkISOFileName));
  if (free < image->Size())
    throw qtk::Exception(qtk::Format("The work folder %s has %d bytes free, and the image needs %d",
                                     {ExtractFilePath(FWorkISOFileName), free, image->Size()}));
  qtk::CopyFile(*image, FWorkISOFileName, false, false);
  if (!hasLabel) return;
  Log()->Send("Copying label file to", Variant(FWorkLabelFileName));
  qtk::CopyFile(FLabelFileName, FWorkLabelFileName, false, false, qtk::TCopySource::RegularFile);
}

std::vector<std::string> TProducerThread::ReadLabelFields() const {
  const std::optional<platform::TIniDocument> rmfFile =
      FBook->ReadRMF(FUseUTF8 ? platform::TIniDecoding::Utf8 : platform::TIniDecoding::Ansi);
  const std::vector<platform::IniEntry> metaData =
      rmfFile ? rmfFile->Section(rmf::SectionMergeMetaData) : std::vector<platform::IniEntry>();
  const auto value = [&](const char* AKey) {
    for (const auto& entry : metaData)
      if (platform::SameTextAZ(entry.Key, AKey)) return entry.Value;
    return std::string();
  };
  const std::string rmfFolder = ExtractFilePath(FRMFFileName);
  const std::string folderName = qtk::ExtractFileName(qtk::ExcludeTrailingPathDelimiter(rmfFolder));
  const std::string branch = qtk::TQTKStringHelper::InArray(folderName, MainFolderNames) ? std::string() : folderName;
  const std::pair<const char*, std::string> fields[] = {
      {"C-nr", value(rmf::KeyIdentifier)},
      {"Titel", value(rmf::KeyTitle)},
      {"Ärende", value(rmf::KeySubject)},
      {"Tid", value(rmf::KeyTotalTime)},
      {"Set", qtk::TQTKTextHelper::Replace(value(rmf::KeySetInfo), "of", "av")},
      {"Mediatyp", value(rmf::KeyMultimediaType)},
      {"Format", value(rmf::KeyFormat)},
      {"Revisionsdatum", value(rmf::KeyRevisionDate)},
      {"Uppläsare", value(rmf::KeyNarrator)},
      {"Beskrivning", value(rmf::KeyDescription)},
      {"Språk", value(rmf::KeyLanguage)},
      {"Datum", value(rmf::KeyDate)},
      {"Förläggare", value(rmf::KeyPublisher)},
      {"Författare", value(rmf::KeyCreator)},
      {"Källfilnamn", FRMFFileName},
      {"Källmapp", rmfFolder},
      {"Filial", branch},
      {"Biblioteket", LibraryName()},
      {"Avdelning", DepartmentName()},
  };
  std::vector<std::string> lines;
  for (const auto& [name, text] : fields) lines.push_back(std::string(name) + "=" + text);
  return lines;
}

void TProducerThread::SetWorkFileNames() {
  const std::string workFolder = GetWorkFolder();
  FWorkISOFileName = workFolder + FJobNo + ".iso";
  FWorkLabelFileName = workFolder + FJobNo + ExtractFileExt(FLabelFileName);
}

bool TProducerThread::ProductionRecorded() const {
  return FHandedOver || (FResumeStep && *FResumeStep >= TJobStep::Recorded);
}

void TProducerThread::Produce() {
  auto trace = Log()->Trace(this, "Produce");
  if (!FIncreaseProductionCount) return;
  // Taken up after its record was written: one production, one record.
  if (ProductionRecorded()) return;
  const std::optional<platform::TIniDocument> rmfFile = FBook->ReadRMF();
  const std::string id =
      rmfFile ? qtk::TQTKStringHelper::Trim(rmfFile->ReadString(rmf::SectionMergeMetaData, rmf::KeyIdentifier, ""))
              : "";
  const bool fromLibrary = rmfFile && rmfFile->KeyExists(rmf::SectionDDP, rmf::KeyFromLibrary);
  DataModule().AddProduction(id, FCopies, fromLibrary, LabelFieldValue("Filial"), FJobNo);
  FRecorded = true;
  JobRecorded(*FBook, FProducerId, Job(TJobStep::Recorded));
  platform::FaultPoint("producer-recorded");
}

TJobRecord TProducerThread::Job(TJobStep AStep) const { return {FJobNo, AStep, FWorkFolder}; }

bool TProducerThread::RecordUntilItLands(const std::string& AWhat, const std::function<bool(std::string& AError)>& AStep) {
  std::string error;
  if (AStep(error)) return true;
  // The outcome of the job is known, and stays known (its device's files
  // stay) until the lock file has it: written again at every cycle of the
  // source, said once while it lasts.
  Log()->Send(TLogLevel::Error,
              "The job %s of %s for the book %s %s, but its lock file cannot record that (%s): its device's files "
              "stay, and the record is written again at every cycle until it lands",
              {FJobNo, FProducerId, FRMFFileName, AWhat, error});
  platform::FaultPoint("producer-end-unrecorded");
  while (!Terminated()) {
    Wait(IntervalMilliSecs());
    if (Terminated()) break;
    if (AStep(error)) {
      Log()->Send(TLogLevel::Warning, "The lock file of the book %s records now that its job %s of %s %s",
                  {FRMFFileName, FJobNo, FProducerId, AWhat});
      return true;
    }
  }
  return false;
}

bool TProducerThread::JobSubmitted() {
  FSubmitted = true;
  const bool recorded = halvora::JobSubmitted(*FBook, FProducerId, Job(TJobStep::Submitted));
  platform::FaultPoint("producer-submitted");
  return recorded;
}

TJobState TProducerThread::WithoutTrace(TJobState AState) const {
  // A job that its device had and that left no trace there may have been
  // burned: only an operator can tell.
  if (AState == TJobState::NotHandedOver && ResumeStep().value_or(TJobStep::Made) >= TJobStep::Submitted)
    return TJobState::Unknown;
  return AState;
}

void TProducerThread::Cleanup() {
  auto trace = Log()->Trace(this, "Cleanup");
  try {
    qtk::TQTKTPathHelper::DeleteFile(FWorkISOFileName, FileRetries, FileRetryPauseMilliSecs);
    qtk::TQTKTPathHelper::DeleteFile(FWorkLabelFileName, FileRetries, FileRetryPauseMilliSecs);
    // In a default work folder a job leaves nothing of its own: its folder
    // goes with whatever else it made there. A configured work folder keeps
    // its job folders for the cleanup process.
    const std::string jobFolder = GetWorkFolder();
    if (FDefaultWorkFolder && jobFolder != IncludeTrailingPathDelimiter(FWorkFolder) &&
        platform::DirectoryExists(jobFolder))
      platform::DeleteFolderTree(jobFolder);
  } catch (const std::exception&) {
    Log()->Send(TLogLevel::Exception, "Unable to delete files");
  }
  // The book goes once every entry is gone: only after a success, or a run
  // whose job no device ever had.
  const bool done = FOutcome == TRunEnd::Succeeded || (FOutcome == TRunEnd::Running && !JobWithDevice());
  if (done) halvora::JobSucceeded(*this, *FBook, FProducerId);
}

void TProducerThread::JobSucceeded() {
  Log()->Send("Job Succeeded");
  FirstFailure(FLockFileName + "|" + FProducerId, "");
  platform::FaultPoint("producer-succeeded");
  FOutcome = TRunEnd::Succeeded;
  // The device's files tell what became of the job until the lock file does:
  // they go (with Cleanup, and a kind's own) only once it does.
  if (!RecordUntilItLands("succeeded", [&](std::string& AError) {
        return halvora::JobSucceeded(*this, *FBook, FProducerId, &AError);
      })) {
    LeaveJobToNextStart();
    return;
  }
  platform::FaultPoint("producer-entry-removed");
  Cleanup();
}

void TProducerThread::JobFailed(const std::string& ACode, const std::string& AText) {
  Log()->Send(TLogLevel::Error, "Job failed");
  if (!Terminated()) {
    // The device said so: it had the job.
    KeepBook(AText.empty() ? ACode : AText, true);
    return;
  }
  LeaveJobToNextStart();
}

void TProducerThread::LeaveJobToNextStart() {
  FOutcome = TRunEnd::Stopped;
  Log()->Send(TLogLevel::Warning,
              "The service stopped while the job %s of %s for the book %s was with its device: the book stays in the "
              "books folder and the next start takes the job up again",
              {FJobNo, FProducerId, FRMFFileName});
}

void TProducerThread::JobCancelledByStop() {
  if (!JobReset(*FBook, FProducerId, Job(NotHandedOverStep()))) {
    LeaveJobToNextStart();
    return;
  }
  FOutcome = TRunEnd::Kept;
  Log()->Send(TLogLevel::Warning,
              "The service stopped during the job %s of %s for the book %s and its device cancelled the job: the book "
              "stays in the books folder and the next start produces it again from the start",
              {FJobNo, FProducerId, FRMFFileName});
}

bool TProducerThread::CopiesRefused() {
  if (!MakesDiscs() || (FCopies >= MinCopies && FCopies <= MaxCopies)) return false;
  // Not even the merge file: 2^31 rows of it do not fit into memory. Each
  // start would refuse it again, so it waits for an operator.
  FOutcome = TRunEnd::Kept;
  JobEnded(*FBook, FProducerId, Job(TJobStep::Ended));
  Log()->Send(TLogLevel::Error,
              "The book %s is kept in the books folder for an operator: its number of copies %d is outside %d to %d, "
              "so %s makes no job of it",
              {FRMFFileName, FCopies, MinCopies, MaxCopies, FProducerId});
  return true;
}

bool TProducerThread::DeviceFileRefused() {
  const TDeviceFile file = LargestDeviceFile();
  if (file.Bytes <= MaxDeviceFileBytes) return false;
  // Each start would refuse it again, so it waits for an operator, as a
  // number of copies out of range does.
  FOutcome = TRunEnd::Kept;
  JobEnded(*FBook, FProducerId, Job(TJobStep::Ended));
  Log()->Send(TLogLevel::Error,
              "The book %s is kept in the books folder for an operator: its %s would take %d bytes, more than %d, so %s "
              "makes no job of it",
              {FRMFFileName, file.Name, file.Bytes, MaxDeviceFileBytes, FProducerId});
  return true;
}

TJobStep TProducerThread::NotHandedOverStep() const {
  return FRecorded || ProductionRecorded() ? TJobStep::Recorded : TJobStep::Made;
}

void TProducerThread::KeepBook(const std::string& AReason, bool ADeviceMayHaveIt) {
  // A fault after the success (the status file's removal, say) has been
  // logged; the book is produced and goes as after any success.
  if (FOutcome == TRunEnd::Succeeded) return;
  FOutcome = TRunEnd::Kept;
  if (ADeviceMayHaveIt) {
    // Without the record the next start must learn from the device's own
    // files that the job failed, so they stay, as after a stop.
    if (!RecordUntilItLands("did not succeed", [&](std::string& AError) {
          return JobEnded(*FBook, FProducerId, Job(TJobStep::Ended), &AError);
        }))
      FOutcome = TRunEnd::Stopped;
    Log()->Send(TLogLevel::Error,
                "The book %s is kept in the books folder: the job %s of %s did not succeed (%s); it is not produced "
                "again until an operator takes it up",
                {FRMFFileName, FJobNo, FProducerId, AReason});
    return;
  }
  // Written when the run ends (DoExecute): the source may make the job
  // again from then on.
  FTryAgain = true;
  if (FirstFailure(FLockFileName + "|" + FProducerId, AReason))
    Log()->Send(TLogLevel::Error,
                "The book %s is kept in the books folder: the job %s of %s did not reach its device (%s); it is "
                "tried again at the source's next cycle and at each start until it succeeds",
                {FRMFFileName, FJobNo, FProducerId, AReason});
}

void TProducerThread::FollowStatusFiles(const TStatusFiles& AFiles, int64_t AStart) {
  bool queuedSeen = false;
  bool processingSeen = false;
  const auto ended = [&] {
    for (const auto& file : AFiles.EndFiles)
      if (platform::FileExists(file)) return true;
    return false;
  };
  while (!Terminated()) {
    Wait(StatusPollMilliSecs);
    if (!queuedSeen && platform::FileExists(AFiles.QueuedFile)) {
      queuedSeen = true;
      Log()->Send(AFiles.QueuedMessage, Variant(AFiles.JobFileName));
    }
    if (!processingSeen && platform::FileExists(AFiles.ProcessFile)) {
      processingSeen = true;
      Log()->Send(AFiles.ProcessMessage, Variant(AFiles.JobFileName));
      platform::FaultPoint("producer-in-process");
    }
    // Monotonic: a change of summer time must not end a job.
    if (processingSeen && qtk::MonotonicMilliSeconds() - AStart >= AFiles.TimeOutMilliSecs) {
      try {
        platform::RenameNoReplace(AFiles.ProcessFile, AFiles.TimeOutFile);
      } catch (const std::exception&) {
        // Tried again on the next pass, until an end file exists.
      }
      Log()->Send(TLogLevel::Error, "Job timed out", Variant(AFiles.JobFileName));
    }
    if (ended()) break;
  }
}

void TProducerThread::WriteDeviceFile(const std::string& AFileName, const std::vector<std::string>& ALines) {
  std::string text;
  for (const auto& line : ALines) text += line + "\r\n";
  platform::ReplaceFileContents(AFileName, platform::Utf8ToAnsi(text));
}

std::string TProducerThread::LabelFieldValue(const std::string& AName) const {
  const std::string prefix = AName + "=";
  for (const auto& field : FLabelFileFields)
    if (field.starts_with(prefix)) return field.substr(prefix.size());
  return std::string();
}

}  // namespace halvora
