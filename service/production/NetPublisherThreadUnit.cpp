// The producer for the disc publisher driven by job files. A job is a merge
// text and a job file written whole into the software's job folder, followed
// by the status files the software leaves beside them. A job file that cannot
// be saved is dropped entirely, so the software never takes a job that the
// producer has given up; a job taken up after a restart is followed by its
// files and never written twice.
#include "NetPublisherThreadUnit.h"

#include "QTK.Clock.h"
#include "QTK.Format.h"
#include "QTK.Log.h"
#include "QTK.Misc.h"
#include "QTK.SysUtils.h"
#include "QTK.TextFile.h"
#include "QTK.Types.Helpers.h"
#include "files/Files.h"

namespace halvora {

using qtk::Log;
using qtk::OneLine;
using qtk::TLogLevel;
using qtk::TQTKStringHelper;
using qtk::Variant;

namespace {

std::string StatusFileName(const std::string& AJobRequestFileName, const char* AExtension) {
  return TQTKStringHelper::ChangeExt(AJobRequestFileName, AExtension);
}

bool IsPending(const std::string& AJobRequestFileName) {
  return platform::FileExists(AJobRequestFileName) ||
         platform::FileExists(StatusFileName(AJobRequestFileName, ".INP")) ||
         platform::FileExists(StatusFileName(AJobRequestFileName, ".QRJ"));
}

// The outcome of a job that is no longer pending.
TNetPublisherJobState FinishedState(const std::string& AJobRequestFileName) {
  if (platform::FileExists(StatusFileName(AJobRequestFileName, ".ERR"))) return TNetPublisherJobState::Failed;
  if (platform::FileExists(StatusFileName(AJobRequestFileName, ".timeout"))) return TNetPublisherJobState::TimedOut;
  return TNetPublisherJobState::Finished;
}

// Saves ALines, each ended by CR LF, as AFileName in Windows-1252. After a
// failure nothing of them is saved, not even when the writer goes: the
// device software must never take a job that the producer has given up.
void SaveLines(const std::string& AFileName, const std::vector<std::string>& ALines) {
  const qtk::IQTKTextFilePtr file = qtk::OpenAnsiTextFile(AFileName);
  try {
    for (const auto& line : ALines) file->WriteLn(line);
    file->Flush();
  } catch (...) {
    file->SetDirty(false);
    throw;
  }
}

}  // namespace

TNetPublisherJobState TNetPublisherThread::ReadJobState(const std::string& AJobRequestFileName) {
  return IsPending(AJobRequestFileName) ? TNetPublisherJobState::Pending : FinishedState(AJobRequestFileName);
}

TJobState TNetPublisherThread::JobState() {
  const std::string job = GetWorkFolder() + JobNo() + ".NWP";
  bool traced = false;
  for (const char* extension : {".NWP", ".QRJ", ".INP", ".DON", ".ERR", ".timeout"})
    traced = traced || platform::FileExists(StatusFileName(job, extension));
  // Without a trace only the record tells a job never written from one that
  // the software finished and cleared away.
  if (!traced && ResumeStep().value_or(TJobStep::Made) < TJobStep::Submitted) return TJobState::NotHandedOver;
  switch (ReadJobState(job)) {
    case TNetPublisherJobState::Pending: return TJobState::Pending;
    case TNetPublisherJobState::Failed:
    case TNetPublisherJobState::TimedOut: return TJobState::Failed;
    case TNetPublisherJobState::Finished: break;
  }
  return TJobState::Done;
}

std::string TNetPublisherThread::GetWorkFolder() { return qtk::IncludeTrailingPathDelimiter(BaseWorkFolder()); }

std::string TNetPublisherThread::MergeFieldsLine() const {
  std::string line;
  for (const auto& field : LabelFileFields()) {
    const size_t equals = field.find('=');
    line += "\"" + qtk::QuotedItem(equals == std::string::npos ? std::string() : field.substr(equals + 1)) + "\",";
  }
  return line;
}

std::vector<std::string> TNetPublisherThread::JobRequestLines() const {
  // Always "CDR": the device software is set up for one kind of disc.
  return {
      "Media = CDR",
      "Filetype = IMAGE",
      qtk::Format("file = %s", {OneLine(WorkISOFileName())}),
      qtk::Format("label = %s", {OneLine(WorkLabelFileName())}),
      qtk::Format("merge = %s", {OneLine(StatusFileName(FJobRequestFileName, ".txt"))}),
      qtk::Format("copies = %d", {Copies()}),
  };
}

void TNetPublisherThread::SetupMergeFieldsFile() {
  auto trace = Log()->Trace(this, "SetupMergeFieldsFile");
  try {
    const std::string merge = StatusFileName(FJobRequestFileName, ".txt");
    // The writer adds to a file that is there: the merge text that a killed
    // run of this job left goes first, so the job gets one line.
    if (platform::FileExists(merge)) platform::DeleteFile(merge);
    SaveLines(merge, {MergeFieldsLine()});
  } catch (const std::exception& e) {
    Log()->Send("SetupMergeFieldsFile", e, false);
    throw;
  }
}

void TNetPublisherThread::SetupJobRequestFile() {
  auto trace = Log()->Trace(this, "SetupJobRequestFile");
  try {
    SaveLines(FJobRequestFileName, JobRequestLines());
  } catch (const std::exception& e) {
    Log()->Send("SetupJobRequestFile", e, false);
    throw;
  }
}

bool TNetPublisherThread::JobPending() {
  if (ReadJobState(FJobRequestFileName) == TNetPublisherJobState::Pending) return true;
  // The device software may be between two states: one more look.
  qtk::Sleep(StatusPollMilliSecs);
  return ReadJobState(FJobRequestFileName) == TNetPublisherJobState::Pending;
}

bool TNetPublisherThread::FollowJob() {
  // Monotonic: a change of summer time must not end a job.
  const int64_t start = qtk::MonotonicMilliSeconds();
  while (JobPending() && !Terminated()) {
    // Not the thread's Wait: the job is followed on to the end of the pass.
    qtk::Sleep(StatusPollMilliSecs);
    if (qtk::MonotonicMilliSeconds() - start >= JobTimeOutMilliSecs) {
      try {
        platform::RenameNoReplace(FProcessFile, FTimeOutFile, false);
      } catch (const std::exception&) {
        // No ".INP" (the job was never taken), or a ".timeout" already.
      }
      Log()->Send(TLogLevel::Error, "90 minute job time out occured, exiting", Variant(FJobRequestFileName));
      return false;
    }
  }
  return true;
}

void TNetPublisherThread::Produce() {
  auto trace = Log()->Trace(this, "Produce");
  TProducerThread::Produce();
  try {
    FJobRequestFileName = GetWorkFolder() + JobNo() + ".NWP";
    FProcessFile = StatusFileName(FJobRequestFileName, ".INP");
    FTimeOutFile = StatusFileName(FJobRequestFileName, ".timeout");
    // A job taken up from an earlier run is followed, never written twice.
    if (!JobHandedOver()) {
      // The merge text first: the job file names it, and the device software
      // takes the job as soon as the job file is there.
      SetupMergeFieldsFile();
      SetupJobRequestFile();
      JobSubmitted();
    }
    if (FollowJob()) {
      if (Terminated()) {
        JobFailed("TERMINATE", "Halvora was terminated by user or the system");
      } else {
        switch (FinishedState(FJobRequestFileName)) {
          case TNetPublisherJobState::Failed: JobFailed("ERROR", ""); break;
          case TNetPublisherJobState::TimedOut: JobFailed("TIMEOUT", ""); break;
          default: JobSucceeded(); break;
        }
      }
    } else {
      KeepBook("the job timed out");
    }
  } catch (const std::exception& e) {
    Log()->Send("Produce", e, false);
    KeepBook(e.what());
  }
  Terminate();
}

void TNetPublisherThread::Cleanup() {
  auto trace = Log()->Trace(this, "Cleaning up");
  // Without a work label name (Prepare did not run) there is no job to
  // delete, and an empty folder must not become the current one.
  const std::string label = WorkLabelFileName();
  if (TQTKStringHelper::IsEmpty(label)) return;
  qtk::DeleteFiles(qtk::ExtractFilePath(label), qtk::ChangeFileExt(qtk::ExtractFileName(label), ".*"));
}

void RegisterNetPublisherProducerType() {
  ProducerTypes().Add(NetPublisherProducerTypeId, ProducerType<TNetPublisherThread>());
}

}  // namespace halvora
