// The producer for the disc publisher driven by its job software. Each book
// becomes one request in the job folder, written whole and every value kept
// to its own line, and is followed by the status files the software leaves
// beside it. The time-out counts on the monotonic clock, and a job taken up
// after a restart is followed by its files and never requested twice.
#include "PrimeraThreadUnit.h"

#include "QTK.Clock.h"
#include "QTK.Format.h"
#include "QTK.Log.h"
#include "QTK.Misc.h"
#include "QTK.SysUtils.h"
#include "QTK.Types.Helpers.h"
#include "files/Files.h"
#include "paths/Paths.h"

namespace halvora {

using qtk::Log;
using qtk::TLogLevel;
using qtk::Variant;

// A request line holds one value: a CR or LF in it would start a line of
// its own.
using qtk::OneLine;

std::string TPrimeraThread::GetWorkFolder() { return qtk::IncludeTrailingPathDelimiter(BaseWorkFolder()); }

std::vector<std::string> TPrimeraThread::JobRequestLines(const std::string& AJobId) const {
  std::vector<std::string> lines{
      qtk::Format("JobID=%s", {OneLine(AJobId)}),
      "ClientId=HalVora",
      qtk::Format("ImageFile=%s", {OneLine(WorkISOFileName())}),
      qtk::Format("PrintLabel=%s", {OneLine(WorkLabelFileName())}),
      "VolumeName=HalVora",
      "VerifyDisc=NO",
      qtk::Format("Copies=%d", {Copies()}),
      "PrintReject=YES",
      "CloseDisc=YES",
  };
  for (const auto& field : LabelFileFields()) {
    const size_t equals = field.find('=');
    lines.push_back("MergeField=" + OneLine(equals == std::string::npos ? std::string() : field.substr(equals + 1)));
  }
  return lines;
}

void TPrimeraThread::WriteJobRequest() {
  const std::string jobId =
      qtk::Format("%s-%s", {std::to_string(Handle()), qtk::Format("%.8x", {static_cast<int64_t>(qtk::GetTickCount())})});
  WriteDeviceFile(FJobRequestFileName, JobRequestLines(jobId));
}

std::string TPrimeraThread::RequestFileName(const std::string& AJobNo) {
  return platform::MapPath(JobFolder) + AJobNo + ".JRQ";
}

TJobState TPrimeraThread::RequestState(const std::string& ARequestFileName) {
  const auto exists = [&](const char* AExtension) {
    return platform::FileExists(qtk::TQTKStringHelper::ChangeExt(ARequestFileName, AExtension));
  };
  if (exists(".DON")) return TJobState::Done;
  if (exists(".ERR") || exists(".timeout")) return TJobState::Failed;
  if (exists(".JRQ") || exists(".QRJ") || exists(".INP")) return TJobState::Pending;
  return TJobState::NotHandedOver;
}

TJobState TPrimeraThread::JobState() { return WithoutTrace(RequestState(RequestFileName(JobNo()))); }

void TPrimeraThread::Produce() {
  TProducerThread::Produce();
  qtk::TLogMethodScope scope(this, "Produce");
  try {
    platform::ForceDirectories(GetWorkFolder());
    FJobRequestFileName = RequestFileName(JobNo());
    platform::ForceDirectories(qtk::ExtractFilePath(FJobRequestFileName));
    // A job taken up from an earlier run is followed, never requested twice;
    // its hour counts from now.
    if (!JobHandedOver()) {
      WriteJobRequest();
      JobSubmitted();
    }
    const int64_t start = qtk::MonotonicMilliSeconds();
    FQueuedFile = qtk::TQTKStringHelper::ChangeExt(FJobRequestFileName, ".QRJ");
    FProcessFile = qtk::TQTKStringHelper::ChangeExt(FJobRequestFileName, ".INP");
    FCompleteFile = qtk::TQTKStringHelper::ChangeExt(FJobRequestFileName, ".DON");
    FTimeOutFile = qtk::TQTKStringHelper::ChangeExt(FJobRequestFileName, ".timeout");
    FErrorFile = qtk::TQTKStringHelper::ChangeExt(FJobRequestFileName, ".ERR");

    // The hour counts from the writing of the request.
    FollowStatusFiles({FJobRequestFileName, FQueuedFile, "PTBurnJob have been queued", FProcessFile,
                       "PTBurnJob are beeing processed", FTimeOutFile, {FCompleteFile, FTimeOutFile, FErrorFile},
                       JobTimeOutMilliSecs},
                      start);

    if (!Terminated() && platform::FileExists(FCompleteFile))
      JobSucceeded();
    else
      JobFailed("ERROR", "");
    // After a stop the next start finds the job done by it.
    if (!JobLeftToNextStart() && platform::FileExists(FCompleteFile)) platform::DeleteFile(FCompleteFile);
  } catch (const std::exception& e) {
    Log()->Send("Produce", e, false);
    KeepBook(e.what());
  }
  Terminate();
}

void RegisterPrimeraProducerType() {
  ProducerTypes().Add(PrimeraProducerTypeId, ProducerType<TPrimeraThread>());
  AddDeviceFolder(TPrimeraThread::JobFolder);
}

}  // namespace halvora
