// The producer for the disc producer driven by order software. Every book
// becomes one order file in the software's order folder, written whole under
// a hidden name, and the job is followed by the files the software puts
// beside it. The order's file name is the job number, so that a job taken up
// after a restart is followed by those files and never ordered twice.
#include "EpsonThreadUnit.h"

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
using qtk::OneLine;
using qtk::TLogLevel;
using qtk::TQTKStringHelper;
using qtk::Variant;

std::string TEpsonThread::GetWorkFolder() { return qtk::IncludeTrailingPathDelimiter(BaseWorkFolder()); }

std::string TEpsonThread::OrderFileName(const std::string& AJobNo) {
  return platform::MapPath(OrderFolder) + AJobNo + ".JDF";
}

TEpsonOrderState TEpsonThread::ReadOrderState(const std::string& AOrderFileName) {
  TEpsonOrderState state;
  state.Queued = platform::FileExists(AOrderFileName);
  state.Processing = platform::FileExists(TQTKStringHelper::ChangeExt(AOrderFileName, ".RDF"));
  state.Done = platform::FileExists(TQTKStringHelper::ChangeExt(AOrderFileName, ".DON"));
  state.Failed = platform::FileExists(TQTKStringHelper::ChangeExt(AOrderFileName, ".ERR"));
  return state;
}

TJobState TEpsonThread::JobState() {
  const TEpsonOrderState state = ReadOrderState(OrderFileName(JobNo()));
  if (state.Done) return TJobState::Done;
  if (state.Failed) return TJobState::Failed;
  if (state.Queued || state.Processing) return TJobState::Pending;
  return WithoutTrace(TJobState::NotHandedOver);
}

std::vector<std::string> TEpsonThread::OrderLines(const std::string& AJobId) const {
  return {
      qtk::Format("JOB_ID=%s", {OneLine(AJobId)}),
      "PUBLISHER=Publisher 0",
      // Every book goes out as a CD, whatever its media type.
      qtk::Format("DISC_TYPE=%s", {"CD"}),
      qtk::Format("IMAGE=%s", {OneLine(WorkISOFileName())}),
      qtk::Format("LABEL=%s", {OneLine(WorkLabelFileName())}),
      qtk::Format("REPLACE_FIELD=%s", {OneLine(FJobRequestFileName)}),
  };
}

void TEpsonThread::WriteOrder() {
  WriteDeviceFile(FJobRequestFileName, OrderLines(qtk::Format("%.8x", {static_cast<int64_t>(qtk::GetTickCount())})));
}

void TEpsonThread::Produce() {
  TProducerThread::Produce();
  // The work copy was made from it in Prepare; an image gone since means the
  // book is no longer there to be produced.
  if (!Book().Has(ImageExtension)) {
    Log()->Send(TLogLevel::Error, "Image File doesn't exists", Variant(ISOFileName()));
    return;
  }
  qtk::TLogMethodScope scope(this, "Produce");
  try {
    platform::ForceDirectories(GetWorkFolder());
    FJobRequestFileName = OrderFileName(JobNo());
    platform::ForceDirectories(qtk::ExtractFilePath(FJobRequestFileName));
    // A job taken up from an earlier run is followed, never ordered twice.
    if (!JobHandedOver()) {
      WriteOrder();
      JobSubmitted();
    }
    FQueuedFile = FJobRequestFileName;
    FProcessFile = TQTKStringHelper::ChangeExt(FJobRequestFileName, ".RDF");
    FCompleteFile = TQTKStringHelper::ChangeExt(FJobRequestFileName, ".DON");
    FErrorFile = TQTKStringHelper::ChangeExt(FJobRequestFileName, ".ERR");

    // The first look comes a second later; the twenty minutes count from it.
    Wait(FirstLookMilliSecs);
    FollowStatusFiles({FJobRequestFileName, FQueuedFile, "PTBurnJob have been queued", FProcessFile,
                       "PTBurnJob are being processed", FErrorFile, {FCompleteFile, FErrorFile}, JobTimeOutMilliSecs},
                      qtk::MonotonicMilliSeconds());

    if (!Terminated() && ReadOrderState(FJobRequestFileName).Done) {
      JobSucceeded();
      // The done file tells a start what became of the job until the lock
      // file does.
      if (!JobLeftToNextStart()) platform::DeleteFile(FCompleteFile);
    } else {
      JobFailed("ERROR", "");
    }
  } catch (const std::exception& e) {
    Log()->Send("Produce", e, false);
    KeepBook(e.what());
  }
  Terminate();
}

void RegisterEpsonProducerType() {
  ProducerTypes().Add(EpsonProducerTypeId, ProducerType<TEpsonThread>());
  AddDeviceFolder(TEpsonThread::OrderFolder);
}

}  // namespace halvora
