// The disc-publisher producer: the job request and the watch of its status
// files.
#include "PrimeraThreadUnit.h"

#include "QTK.Clock.h"
#include "QTK.Format.h"
#include "QTK.Log.h"
#include "QTK.Misc.h"
#include "QTK.SysUtils.h"
#include "QTK.Types.Helpers.h"
#include "atomicfile/AtomicFile.h"
#include "codepage/Codepage.h"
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
  std::string text;
  for (const auto& line : JobRequestLines(jobId)) text += line + "\r\n";
  // Under a "." name first, then renamed over FJobRequestFileName: the job
  // software takes "*.JRQ" as soon as it appears.
  platform::ReplaceFileContents(FJobRequestFileName, platform::Utf8ToAnsi(text));
}

bool TPrimeraThread::JobEnded() const {
  return platform::FileExists(FCompleteFile) || platform::FileExists(FTimeOutFile) ||
         platform::FileExists(FErrorFile);
}

void TPrimeraThread::Produce() {
  TProducerThread::Produce();
  qtk::TLogMethodScope scope(this, "Produce");
  try {
    platform::ForceDirectories(GetWorkFolder());
    FJobRequestFileName = platform::MapPath(JobFolder) + JobNo() + ".JRQ";
    platform::ForceDirectories(qtk::ExtractFilePath(FJobRequestFileName));
    WriteJobRequest();
    FQueuedFile = qtk::TQTKStringHelper::ChangeExt(FJobRequestFileName, ".QRJ");
    FProcessFile = qtk::TQTKStringHelper::ChangeExt(FJobRequestFileName, ".INP");
    FCompleteFile = qtk::TQTKStringHelper::ChangeExt(FJobRequestFileName, ".DON");
    FTimeOutFile = qtk::TQTKStringHelper::ChangeExt(FJobRequestFileName, ".timeout");
    FErrorFile = qtk::TQTKStringHelper::ChangeExt(FJobRequestFileName, ".ERR");

    bool queuedSeen = false;
    bool processingSeen = false;
    // Monotonic: a change of summer time must not end a job.
    const int64_t start = qtk::MonotonicMilliSeconds();
    while (!Terminated()) {
      Wait(StatusPollMilliSecs);
      if (!queuedSeen && platform::FileExists(FQueuedFile)) {
        queuedSeen = true;
        Log()->Send("PTBurnJob have been queued", Variant(FJobRequestFileName));
      }
      if (!processingSeen && platform::FileExists(FProcessFile)) {
        processingSeen = true;
        Log()->Send("PTBurnJob are beeing processed", Variant(FJobRequestFileName));
      }
      if (processingSeen && qtk::MonotonicMilliSeconds() - start >= JobTimeOutMilliSecs) {
        try {
          platform::RenameNoReplace(FProcessFile, FTimeOutFile);
        } catch (const std::exception&) {
          // Tried again on the next pass, until an end file exists.
        }
        Log()->Send(TLogLevel::Error, "Job timed out", Variant(FJobRequestFileName));
      }
      if (JobEnded()) break;
    }

    if (!Terminated() && platform::FileExists(FCompleteFile))
      JobSucceeded();
    else
      JobFailed("ERROR", "");
    if (platform::FileExists(FCompleteFile)) platform::DeleteFile(FCompleteFile);
  } catch (const std::exception& e) {
    Log()->Send("Produce", e, false);
  }
  Terminate();
}

void RegisterPrimeraProducerType() { ProducerTypes().Add(PrimeraProducerTypeId, ProducerType<TPrimeraThread>()); }

}  // namespace halvora
