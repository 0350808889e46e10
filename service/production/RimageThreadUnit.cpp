// The producer for the disc production system reached through its vendor
// library. All producers of the process share one binding and its one
// connection. A job is recorded as submitted in the lock file before the
// server may have it, and is not handed over when that record cannot be
// written, so that the next start always knows whether the server may have
// the job.
#include "RimageThreadUnit.h"

#include <atomic>
#include <exception>
#include <memory>

#include "Enums.h"
#include "QTK.Enums.h"
#include "QTK.Exception.h"
#include "QTK.Format.h"
#include "QTK.Log.h"
#include "QTK.Misc.h"
#include "files/Files.h"
#include "files/TrustedFile.h"
#include "system/FaultSeam.h"

namespace halvora {

using qtk::Log;
using qtk::TLogLevel;
using qtk::Variant;

namespace {

// Made once and never freed: the library stays loaded and connected for the
// life of the process.
std::atomic<TRimageApi*> GRimageApi{nullptr};

// The status procedure's status after a poll, and once the job has reached
// its end.
constexpr int32_t PolledJobStatus = 5;
constexpr int32_t FinalJobStatus = 7;

}  // namespace

std::recursive_mutex& RimageApiLock() {
  static std::recursive_mutex lock;
  return lock;
}

TRimageApi* RimageApi() { return GRimageApi.load(); }

TRimageApi* GetRimageApi(const std::string& ADLLFileName, const std::string& AHost) {
  if (TRimageApi* api = GRimageApi.load()) return api;
  std::lock_guard lock(RimageApiLock());
  // Another thread may have made it while this one waited for the lock.
  if (TRimageApi* api = GRimageApi.load()) return api;
  Log()->Send("Init Rimage API");
  auto api = std::make_unique<TRimageApi>(ADLLFileName, AHost);
  GRimageApi.store(api.get());
  return api.release();
}

void ResetRimageApi() {
  std::lock_guard lock(RimageApiLock());
  delete GRimageApi.exchange(nullptr);
}

void TRimageThread::DoCreateThread() {
  qtk::TLogMethodScope scope(this, "DoCreateThread");
  try {
    TProducerThread::DoCreateThread();
    const TJsonObject config = ReadConfigFile();
    const TJsonObject& entry = ConfigObject(ConfigObject(config, "Producers"), ProducerId());
    FRimageDLL = ConfigPath(entry, "Rimage DLL 64bit");
    // The working folder is "/" under systemd and anything in a shell: a
    // relative name is the program folder's.
    if (!FRimageDLL.empty() && !FRimageDLL.starts_with('/')) FRimageDLL = qtk::ApplicationFolder() + FRimageDLL;
    if (!platform::FileExists(FRimageDLL)) FRimageDLL = qtk::ApplicationFolder() + "Rimage.dll";
    if (!platform::FileExists(FRimageDLL))
      throw qtk::Exception(qtk::Format("Rimage DLL File doesn't exist: %s", {FRimageDLL}));
    try {
      FRimageDLL = platform::CheckedFilePath(FRimageDLL);
    } catch (const platform::UntrustedPathError& e) {
      throw qtk::Exception(qtk::Format("Rimage DLL File is refused: %s: %s", {FRimageDLL, e.Reason()}));
    }
    FHost = ConfigString(entry, "Host");
    Log()->Send("Rimage DLL", Variant(FRimageDLL));
    std::lock_guard lock(RimageApiLock());
    GetRimageApi(FRimageDLL, FHost);
  } catch (const std::exception& e) {
    Log()->Send("Failed to setup Rimage API", e, false);
    throw;
  }
}

void TRimageThread::WriteMergeFile() { qtk::SaveAsCsv(FMergeFile, LabelFileFields(), Copies()); }

TProducerThread::TDeviceFile TRimageThread::LargestDeviceFile() {
  return {MergeFileName, qtk::CsvFileBytes(ReadLabelFields(), Copies())};
}

void TRimageThread::Prepare() {
  qtk::TLogMethodScope scope(this, "Prepare");
  try {
    TProducerThread::Prepare();
    FMergeFile = WorkFolder() + MergeFileName;
    int attempts = 0;
    while (!platform::FileExists(FMergeFile)) {
      if (Terminated()) return;
      Log()->Send("Creating merge file %s", {FMergeFile});
      WriteMergeFile();
      if (platform::FileExists(FMergeFile)) break;
      Log()->Send("Creating merge file failed. Retrying...");
      Wait(MergeFileRetryMilliSecs);
      if (++attempts >= MergeFileAttempts) {
        Log()->Send(TLogLevel::Error, "Time out trying to create the merge file. Aborting...");
        break;
      }
    }

    if (!Book().Has(ImageExtension)) {
      Log()->Send(TLogLevel::Warning, "ISOfilen saknas %s", {ISOFileName()});
      throw qtk::Exception("ISOfilen saknas" + ISOFileName());
    }
    SetISOFileName(WorkISOFileName());
    if (!platform::FileExists(LabelFileName()))
      Log()->Send(TLogLevel::Warning, "Labelfilen saknas %s", {LabelFileName()});
    SetLabelFileName(WorkLabelFileName());
  } catch (const std::exception& e) {
    Log()->Send("Prepare", e, false);
    throw;
  }
}

TJobState TRimageThread::JobState() {
  return ResumeStep().value_or(TJobStep::Made) >= TJobStep::Submitted ? TJobState::Unknown
                                                                      : TJobState::NotHandedOver;
}

void TRimageThread::DoJobStatus(int32_t AStatus, uint8_t /*APercent*/, const std::string& /*AMessage*/,
                                bool& ACancel) {
  ACancel = Terminated();
  if (AStatus == PolledJobStatus) platform::FaultPoint("producer-in-process");
  if (AStatus == FinalJobStatus) Cleanup();
}

void TRimageThread::Produce() {
  qtk::TLogMethodScope scope(this, "Produce");
  TProducerThread::Produce();
  int32_t result = 1;
  try {
    Log()->Send("Job Type", Variant(std::string(JobTypes[0].Code)));
    TRimageApi* api = RimageApi();
    if (!api) throw qtk::Exception("The Rimage API is not set up");
    // Before the server may have it: after a restart nothing can ask the
    // server about the job, and a job recorded so is never run again. A job
    // that could not be recorded so is not handed over at all.
    if (!JobSubmitted()) {
      KeepBook("its step could not be written into the lock file", false);
    } else {
      TRimageRunReport report;
      result = api->RunProductionOnlyJob(
          api->Connection(), ISOFileName(), LabelFileName(), FMergeFile, MediaType(), Copies(), 0, false,
          [this](int32_t AStatus, uint8_t APercent, const std::string& AMessage, bool& ACancel) {
            DoJobStatus(AStatus, APercent, AMessage, ACancel);
          },
          &report);
      switch (result) {
        case 0:
          JobSucceeded();
          break;
        case 1:
        case 2:
          // One that a stop had cancelled there is gone from the device and
          // is produced again. A job the server refused is its answer, as a
          // failed one is: submitting it again at every cycle would get the
          // same, so it waits for an operator.
          if (report.Submitted && report.Cancelled && Terminated())
            JobCancelledByStop();
          else if (!report.Submitted)
            KeepBook("the server did not accept the job", true);
          else
            JobFailed("ERROR", result == 2 ? "Job was cancelled" : "Job failed");
          break;
        default:
          // The library made no job of it: its answer too.
          KeepBook(qtk::Format("no job was made: result %d", {result}), true);
          break;
      }
    }
  } catch (const std::exception& e) {
    Log()->Send(TLogLevel::Warning, "Production reported error: %s ", {std::string(e.what())});
    result = 1;
    JobFailed("ERROR", qtk::Format("Error Code: %d", {result}));
  }
  Log()->Send("Job Result", Variant(result));
}

void RegisterRimageProducerType() { ProducerTypes().Add(RimageProducerTypeId, ProducerType<TRimageThread>()); }

}  // namespace halvora
