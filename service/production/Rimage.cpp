// The binding to the production system's vendor library. The exports are held
// as atomic pointers and cleared with the library, so that a call after an
// unload raises instead of jumping into unmapped memory. Every text crosses
// in a zero-filled buffer of fixed size, file names made absolute and in
// Windows-1252; the three job runs share one status loop.
#include "Rimage.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <typeinfo>

#include "QTK.Clock.h"
#include "QTK.DateTime.h"
#include "QTK.Exception.h"
#include "QTK.Format.h"
#include "QTK.Log.h"
#include "QTK.Types.Helpers.h"
#include "QTK.Windows.h"
#include "codepage/Codepage.h"
#include "dynlib/DynamicLibrary.h"
#include "files/Files.h"
#include "paths/Paths.h"

namespace halvora {

using qtk::Log;
using qtk::TLogLevel;
using qtk::Variant;

namespace {

// Loads the export once and calls through that copy, so an unload that clears the atomic
// afterwards cannot change the pointer in use; a null pointer raises an exception naming the
// export instead of being called.
template <class T>
T Require(const std::atomic<T>& AFunction, const char* AExport) {
  const T function = AFunction.load();
  if (!function) throw qtk::Exception(std::string(AExport) + " function not loaded");
  return function;
}

// Looks AExport up in the loaded library and stores it; a missing export throws at once, so the
// exports bound after it in SetDLLFileName are not bound.
template <class T>
void Bind(platform::TLibraryHandle AHandle, std::atomic<T>& AFunction, const char* AExport) {
  void* address = platform::GetProcAddress(AHandle, AExport);
  if (!address) throw qtk::Exception(std::string(AExport) + " function not found");
  AFunction.store(reinterpret_cast<T>(address));
}

// A null status procedure turns every status call into a no-op, so the runs work without a
// listener; ACancel is passed through by reference so the procedure can ask for a cancel.
void CallStatus(const TStatusProc& AStatusProc, int32_t AStatus, uint8_t APercent, const std::string& AMessage,
                bool& ACancel) {
  if (AStatusProc) AStatusProc(AStatus, APercent, AMessage, ACancel);
}

// Cuts by bytes, which for single-byte Windows-1252 text is also by characters; shorter text is
// returned unchanged.
std::string CutToRimageText(std::string AAnsiText) {
  if (AAnsiText.size() > RimageTextLength) AAnsiText.resize(RimageTextLength);
  return AAnsiText;
}

// The bytes before the first zero (all of them when there is none), of
// which at most RimageTextLength count, as UTF-8.
std::string RimageStringToString(const TRimageString& ABuffer) {
  const auto zero = std::find(ABuffer.begin(), ABuffer.end(), '\0');
  const size_t length = std::min<size_t>(static_cast<size_t>(zero - ABuffer.begin()), RimageTextLength);
  return platform::AnsiToUtf8(std::string_view(ABuffer.data(), length));
}

// A file name as the production server must see it: absolute (a
// drive-letter name under the drive root), in Windows-1252, at most 255
// bytes. An empty name stays empty.
std::string PreparedFileName(const std::string& AAnsiName) {
  // Returning early keeps a blank optional file name out of the path helpers, so it reaches the
  // library as an empty buffer rather than as some directory path.
  if (AAnsiName.empty()) return AAnsiName;
  // The name goes to UTF-8 for the path helpers, then back to Windows-1252 for the library, and is
  // cut last, so the cut applies to the absolute form.
  const std::string path = platform::AbsolutePath(platform::MapPath(platform::AnsiToUtf8(AAnsiName)));
  return CutToRimageText(platform::Utf8ToAnsi(path));
}

// Only these three statuses end the poll loop; any other value, known or not, keeps it polling.
bool IsFinalStatus(int32_t AStatus) {
  return AStatus == RimageJobCompleted || AStatus == RimageJobCancelled || AStatus == RimageJobFailed;
}

// What differs between the three runs once their job is submitted.
struct TRunStyle {
  const char* Context;        // of a logged exception
  const char* BeforeCreate;   // a line before the job is created, or nullptr
  // Sleep between two polls: 1000 ms for production-only runs, 500 ms for the two composite runs.
  int32_t PollMilliSecs;
  const char* StatusChanged;  // the line for a new status message, "%s" the message
  // Whether "Job loop exited" is logged after the poll loop; only the image-and-record style sets
  // it.
  bool LoopExitedLine;
  const char* Completed;
  const char* Cancelled;
  const char* Failed;
  // Level of the Failed line: production-only logs a failure as Information, the composite runs
  // log it as Error.
  TLogLevel FailedLevel;
};

constexpr TRunStyle ProductionOnlyStyle{"RunProductionOnlyJob", nullptr, 1000, "Job Status Changed to %s", false,
                                        "Job Completed ok", "Job cancelled", "Job failed", TLogLevel::Information};
constexpr TRunStyle ImageAndRecordStyle{"RunImageAndRecordJob", "Pushing job to rimage system", 500, "[%s]", true,
                                        "Job result: Completed", "Job result: Cancelled", "Job result: Failed",
                                        TLogLevel::Error};
constexpr TRunStyle ImageOnlyStyle{"RunImageOnlyJob", nullptr, 500, "[%s]", false, "Job result: Completed",
                                   "Job result: Cancelled", "Job result: Failed", TLogLevel::Error};

// Polls a submitted job until it reaches a final status or the status
// procedure asks for a cancel, and sets AResult from the final status.
void FollowJob(TRimageApi& AApi, void* AConnection, void* AJob, const TStatusProc& AStatusProc, bool& ACancel,
               const TRunStyle& AStyle, int32_t& AResult, TRimageRunReport* AReport = nullptr) {
  // Each pass reads the status, logs a changed message, sleeps, reports status 5 with the percent,
  // then checks the cancel flag before the final status, so a cancel asked for on the pass that
  // also brought a final status still calls CancelJob.
  Log()->Send("Entering production loop");
  int32_t status = 0;
  uint8_t percent = 0;
  std::string message;
  std::string lastMessage;
  for (;;) {
    status = AApi.GetStatus(AJob, percent, message);
    // lastMessage starts empty, so an empty first message is not logged, and a message repeated
    // over many polls is logged once.
    if (message != lastMessage) {
      Log()->Send(AStyle.StatusChanged, {message});
      lastMessage = message;
    }
    qtk::Sleep(AStyle.PollMilliSecs);
    CallStatus(AStatusProc, 5, percent, lastMessage, ACancel);
    if (ACancel) {
      // A return of 0 from the library is recorded as a successful cancel; the loop stops without
      // waiting for the server to report Cancelled.
      const int32_t cancelled = AApi.CancelJob(AConnection, AJob);
      if (AReport) AReport->Cancelled = cancelled == 0;
      break;
    }
    if (IsFinalStatus(status)) break;
  }
  // The switch below uses the last polled status even after a cancel through the flag, so if that
  // poll had already brought Completed the result is still set to 0.
  if (AStyle.LoopExitedLine) Log()->Send("Job loop exited");
  // After a cancel through the flag the status may be any value; the
  // result then stays 1 and there is no status 7 call.
  switch (status) {
    case RimageJobCompleted:
      Log()->Send(AStyle.Completed);
      AResult = 0;
      CallStatus(AStatusProc, 7, 100, "", ACancel);
      break;
    case RimageJobCancelled:
      Log()->Send(AStyle.Cancelled);
      AResult = 2;
      CallStatus(AStatusProc, 7, 0, "", ACancel);
      break;
    case RimageJobFailed:
      Log()->Send(AStyle.FailedLevel, AStyle.Failed);
      AResult = 1;
      CallStatus(AStatusProc, 7, 0, "", ACancel);
      break;
    default:
      break;
  }
}

// The two composite runs from their first status call on: the connection
// test, the job that ACreateJob makes, its submission (whose value is not
// read) and the poll.
int32_t RunCompositeJob(TRimageApi& AApi, void* AConnection, const TStatusProc& AStatusProc, const TRunStyle& AStyle,
                        const std::function<void*()>& ACreateJob) {
  // 1 is the default result: it is returned when there is no connection, no job, an exception, or
  // a cancel through the flag on a non-final status.
  int32_t result = 1;
  bool cancel = false;
  try {
    // Status 0 is reported before the connection is checked, so a listener sees it even when the
    // run stops right after.
    CallStatus(AStatusProc, 0, 0, "", cancel);
    if (!AConnection) {
      Log()->Send(TLogLevel::Error, "Failed to connect to Rimage system");
      return result;
    }
    Log()->Send("Connected to Rimage system");
    CallStatus(AStatusProc, 1, 0, "", cancel);
    if (AStyle.BeforeCreate) Log()->Send(AStyle.BeforeCreate);
    void* job = ACreateJob();
    // A null job returns 1 with no further status call, where the production-only run returns 3.
    if (!job) return result;
    Log()->Send("Job created");
    CallStatus(AStatusProc, 2, 0, "", cancel);
    // SubmitJob throws when its export is missing; the catch below logs that and the result stays
    // 1.
    AApi.SubmitJob(AConnection, job);
    Log()->Send("Job submitted");
    CallStatus(AStatusProc, 3, 0, "", cancel);
    FollowJob(AApi, AConnection, job, AStatusProc, cancel, AStyle, result);
  } catch (const std::exception& e) {
    Log()->Send(AStyle.Context, e, false);
  }
  return result;
}

}  // namespace

// The library must be loaded before Connect, which calls through FRimageConnect; any failure
// unloads it again before rethrowing, so a failed construction leaves no library mapped.
TRimageApi::TRimageApi(const std::string& ADLLFileName, const std::string& AHost) {
  try {
    FRimageConnected = false;
    SetDLLFileName(ADLLFileName);
    const std::string appName = qtk::Format("HALVORA-%s", {qtk::ComputerName()});
    // An empty host falls back to "localhost".
    const std::string host = qtk::TQTKStringHelper::IfEmpty(AHost, "localhost");
    Log()->Send("Connecting to ", Variant(host));
    FConnection = Connect(appName, host);
    // Connect itself throws when the library refuses the connection; it returns null without
    // throwing when the connect export is not loaded, which this check turns into an exception.
    if (!FConnection.load()) throw qtk::Exception("Failed to connect to Rimage");
    Log()->Send("Connection succeeded");
  } catch (...) {
    UnloadDLL();
    throw;
  }
}

TRimageApi::~TRimageApi() {
  try {
    // Errors are swallowed here because an exception escaping a destructor would end the program.
    UnloadDLL();
  } catch (...) {
    // A destructor never throws; UnloadDLL has logged what it could.
  }
}

std::string TRimageApi::DLLFileName() const {
  // The name is read under FLoadLock because SetDLLFileName and UnloadLocked change it under the
  // same lock.
  std::lock_guard lock(FLoadLock);
  return FRimageDLLFileName;
}

void TRimageApi::SetDLLFileName(const std::string& AValue) {
  qtk::TLogMethodScope lines(this, "SetDLLFileName");
  std::lock_guard lock(FLoadLock);
  // Any earlier library is unloaded and its exports cleared first, under the lock, so no old
  // export outlives its library while the new one is bound.
  UnloadLocked();
  try {
    const std::string className = qtk::UnqualifiedTypeName(typeid(*this));
    const bool blank = qtk::TQTKStringHelper::IsEmpty(AValue);
    // The absolute path is stored before the checks, so DLLFileName reports the attempted path
    // even when the file is missing; a blank value stores an empty name.
    FRimageDLLFileName = blank ? std::string() : platform::AbsolutePath(platform::MapPath(AValue));
    if (blank) throw qtk::Exception(className + ".SetDLLFileName: FileName is empty");
    if (!platform::FileExists(FRimageDLLFileName))
      throw qtk::Exception(
          qtk::Format(className + ".SetDLLFileName: DLL File doesn't exist: %s", {FRimageDLLFileName}));

    // The file times only feed the log line; the written time is shown as date and time.
    qtk::TDateTime created = 0, accessed = 0, written = 0;
    qtk::GetFileTimes(FRimageDLLFileName, created, accessed, written);
    Log()->Send("Loading %s (%s)", {FRimageDLLFileName, qtk::DateToStr(written) + " " + qtk::TimeToStr(written)});

    platform::TLibraryHandle handle = 0;
    try {
      handle = platform::LoadLibrary(FRimageDLLFileName);
    } catch (const platform::LibraryError& e) {
      throw qtk::Exception(qtk::Format("Failed to load Rimage.DLL: (%d) %s", {e.Code(), std::string(e.what())}));
    }
    // The handle is recorded before binding, so it is kept for a later unload even when one of the
    // Bind calls below throws.
    FRimageDLLHandle = handle;

    Log()->Send("Assigning API functions");
    Bind(handle, FRimageConnect, "RimageConnect");
    Bind(handle, FRimageDisconnect, "RimageDisconnect");
    Bind(handle, FRimageProductionJob, "RimageProductionOnlyJob");
    Bind(handle, FRimageCopyJob, "RimageCopyJob");
    Bind(handle, FRimageImageAndRecordJob, "RimageImageAndRecordJob");
    Bind(handle, FRimageImageJob, "RimageImageOnlyJob");
    Bind(handle, FRimageSubmitJob, "RimageSubmitJob");
    Bind(handle, FRimageCancelJob, "RimageCancelJob");
    Bind(handle, FRimageGetStatus, "RimageGetStatus");
    Bind(handle, FRimageRemoveJobListener, "RimageRemoveJobListener");
  } catch (const std::exception& e) {
    Log()->Send("SetDLLFileName", e, false);
    throw;
  }
}

void TRimageApi::UnloadDLL() {
  std::lock_guard lock(FLoadLock);
  UnloadLocked();
}

// Expects FLoadLock held by the caller, as UnloadDLL and SetDLLFileName both do; without a loaded
// library it does nothing.
void TRimageApi::UnloadLocked() {
  qtk::TLogMethodScope lines(this, "UnloadDLL");
  if (!Loaded()) return;
  FRimageDLLFileName.clear();
  // The exports go with the library: a call through one of them now would
  // land in unmapped memory, while a cleared one raises instead.
  ForgetExports();
  // A failing FreeLibrary is logged but not rethrown, and the handle is reset anyway, so the
  // unload always completes.
  try {
    platform::FreeLibrary(FRimageDLLHandle.load());
  } catch (const std::exception& e) {
    Log()->Send(TLogLevel::Error, e.what());
  }
  FRimageDLLHandle = 0;
  Log()->Send("Rimage DLL Unloaded");
}

void TRimageApi::ForgetExports() {
  FRimageConnect = nullptr;
  FRimageDisconnect = nullptr;
  FRimageProductionJob = nullptr;
  FRimageCopyJob = nullptr;
  FRimageImageAndRecordJob = nullptr;
  FRimageImageJob = nullptr;
  FRimageSubmitJob = nullptr;
  FRimageCancelJob = nullptr;
  FRimageGetStatus = nullptr;
  FRimageRemoveJobListener = nullptr;
}

void TRimageApi::StringToRimageString(const std::string& AAnsiText, TRimageString& ABuffer) {
  // Zero-filling first means every byte after the text is zero; text longer than RimageTextLength
  // is cut. For example "abc" fills the first three bytes and leaves the rest zero.
  ABuffer.fill('\0');
  std::memcpy(ABuffer.data(), AAnsiText.data(), std::min(AAnsiText.size(), RimageTextLength));
}

void* TRimageApi::Connect(const std::string& AAppName, const std::string& AHost) {
  qtk::TLogMethodScope lines(this, "Connect");
  // Unlike the Require callers, a missing connect export is logged and answered with null instead
  // of an exception.
  const TRimageConnect connect = FRimageConnect.load();
  if (!connect) {
    Log()->Send(TLogLevel::Error, "RimageConnect function not loaded");
    return nullptr;
  }
  Log()->Send("Connecting to Rimage", Variant(AAppName));
  try {
    TRimageString appName;
    TRimageString host;
    StringToRimageString(platform::Utf8ToAnsi(AAppName), appName);
    StringToRimageString(platform::Utf8ToAnsi(AHost), host);
    Log()->Send("%s is connecting to %s", {AAppName, AHost});
    void* connection = connect(appName.data(), host.data());
    if (!connection) {
      const char* failure = "RimageConnect: Failed to connect to a Rimage server";
      Log()->Send(failure);
      throw qtk::Exception(failure);
    }
    Log()->Send("Rimage producer is connected");
    // Disconnect checks this flag, so only a connection made here is ever disconnected.
    FRimageConnected = true;
    return connection;
  } catch (const std::exception& e) {
    Log()->Send("Connect", e, false);
    throw;
  }
}

void TRimageApi::Disconnect(void* AConnection) {
  Log()->Send("Disconnecting from host");
  // Without a connection made by Connect nothing is sent to the library; errors from the
  // disconnect call are logged, not thrown, and the flag is cleared either way.
  if (!FRimageConnected.load()) return;
  try {
    Require(FRimageDisconnect, "RimageDisconnect")(AConnection);
    Log()->Send("Host disconnected");
  } catch (const std::exception& e) {
    Log()->Send("Disconnect", e, false);
  }
  FRimageConnected = false;
}

void* TRimageApi::ProductionOnlyJob(void* AConnection, const std::string& AISOFileName, const std::string& ALabelFile,
                                    const std::string& AMergeFile, const std::string& AMediaType, int32_t ACopies,
                                    int32_t ABurnSpeed, bool AVerify) {
  qtk::TLogMethodScope lines(this, "ProductionOnlyJob");
  // Throws when the export is missing, where ImageAndRecordJob and ImageOnlyJob return null
  // instead.
  const TRimageProductionJob createJob = Require(FRimageProductionJob, "RimageProductionOnlyJob");
  // The arguments here are already Windows-1252; only the three file names are made absolute, the
  // media type is passed as given.
  const std::string isoFileName = PreparedFileName(AISOFileName);
  const std::string labelFile = PreparedFileName(ALabelFile);
  const std::string mergeFile = PreparedFileName(AMergeFile);
  Log()->Send("Creating ProductionOnlyJob");
  Log()->Send("ISO File Name", Variant(platform::AnsiToUtf8(isoFileName)));
  Log()->Send("Label File Name", Variant(platform::AnsiToUtf8(labelFile)));
  Log()->Send("Merge File Name ", Variant(platform::AnsiToUtf8(mergeFile)));
  Log()->Send("Sending job to Rimage");

  TRimageString iso, label, merge, copies, mediaType;
  StringToRimageString(isoFileName, iso);
  StringToRimageString(labelFile, label);
  StringToRimageString(mergeFile, merge);
  // Copies below 1 are raised to 1 and sent as text: 0 or -2 become "1", 3 becomes "3". Verify
  // crosses as 1 or 0.
  StringToRimageString(std::to_string(std::max(ACopies, 1)), copies);
  StringToRimageString(AMediaType, mediaType);
  void* job = createJob(AConnection, iso.data(), label.data(), merge.data(), copies.data(), AVerify ? 1 : 0,
                        mediaType.data(), ABurnSpeed);
  Log()->Send(job ? "ProductionOnlyJob received by Rimage" : "ProductionJob: Failed to create ProductionOnlyJob");
  return job;
}

void* TRimageApi::ImageAndRecordJob(void* AConnection, const std::string& AParentFolderName,
                                    const std::string& ALabelFile, const std::string& AMergeFile,
                                    const std::string& AMediaType, const std::string& AISOLevel, int32_t ACopies,
                                    int32_t ABurnSpeed, bool AVerify) {
  qtk::TLogMethodScope lines(this, "ImageAndRecordJob");
  const TRimageImageAndRecordJob createJob = FRimageImageAndRecordJob.load();
  if (!createJob) {
    Log()->Send(TLogLevel::Error, "RimageImageAndRecordJob function not loaded");
    return nullptr;
  }
  TRimageString parent, label, merge, copies, mediaType, isoLevel;
  // This call takes UTF-8 text and converts each argument itself; the names are passed as given,
  // not made absolute.
  StringToRimageString(platform::Utf8ToAnsi(AParentFolderName), parent);
  StringToRimageString(platform::Utf8ToAnsi(ALabelFile), label);
  StringToRimageString(platform::Utf8ToAnsi(AMergeFile), merge);
  StringToRimageString(std::to_string(std::max(ACopies, 1)), copies);
  StringToRimageString(platform::Utf8ToAnsi(AMediaType), mediaType);
  StringToRimageString(platform::Utf8ToAnsi(AISOLevel), isoLevel);
  void* job = createJob(AConnection, parent.data(), label.data(), merge.data(), copies.data(), AVerify ? 1 : 0,
                        mediaType.data(), isoLevel.data(), ABurnSpeed);
  if (job) {
    Log()->Send("Job sent");
  } else {
    Log()->Send("Failed to send ImageAndRecord job");
    Log()->Send("ImageAndRecordJob: Failed to create ImageAndRecordJobJob");
  }
  return job;
}

void* TRimageApi::ImageOnlyJob(void* AConnection, const std::string& AParentFolderName, const std::string& AImageName,
                               const std::string& AMediaType, const std::string& AISOLevel) {
  qtk::TLogMethodScope lines(this, "ImageOnlyJob");
  const TRimageImageJob createJob = FRimageImageJob.load();
  if (!createJob) {
    Log()->Send(TLogLevel::Error, "RimageImageOnlyJob function not loaded");
    return nullptr;
  }
  Log()->Send("Sending job to Rimage system " + AParentFolderName);
  TRimageString parent, image, mediaType, isoLevel;
  // As in ImageAndRecordJob, names are converted to Windows-1252 but not made absolute.
  StringToRimageString(platform::Utf8ToAnsi(AParentFolderName), parent);
  StringToRimageString(platform::Utf8ToAnsi(AImageName), image);
  StringToRimageString(platform::Utf8ToAnsi(AMediaType), mediaType);
  StringToRimageString(platform::Utf8ToAnsi(AISOLevel), isoLevel);
  void* job = createJob(AConnection, parent.data(), image.data(), mediaType.data(), isoLevel.data());
  Log()->Send("Job sent");
  if (!job) Log()->Send("ImageOnlyJob: Failed to create ImageOnlyJob");
  return job;
}

// Returns the library's code unchanged; RunProductionOnlyJob treats anything but 0 as failure,
// while RunCompositeJob does not read it.
int32_t TRimageApi::SubmitJob(void* AConnection, void* AJob) {
  qtk::TLogMethodScope lines(this, "SubmitJob");
  Log()->Send("SubmitJob: Submitting job");
  int32_t result = 0;
  try {
    result = Require(FRimageSubmitJob, "RimageSubmitJob")(AConnection, AJob);
  } catch (const std::exception& e) {
    Log()->Send("SubmitJob", e, false);
    throw;
  }
  Log()->Send("SubmitJob: Submitted");
  return result;
}

int32_t TRimageApi::CancelJob(void* AConnection, void* AJob) {
  qtk::TLogMethodScope lines(this, "CancelJob");
  const TRimageCancelJob cancelJob = Require(FRimageCancelJob, "RimageCancelJob");
  Log()->Send("Cancel job");
  return cancelJob(AConnection, AJob);
}

int32_t TRimageApi::GetStatus(void* AJob, uint8_t& APercent, std::string& AMessage) {
  const TRimageGetStatus getStatus = Require(FRimageGetStatus, "RimageGetStatus");
  TRimageString message;
  // The zero fill ensures the message ends within the buffer even when the library writes a
  // shorter text or none; the percent is written straight into the caller's variable.
  message.fill('\0');
  const int32_t status = getStatus(AJob, &APercent, message.data());
  AMessage = RimageStringToString(message);
  return status;
}

void TRimageApi::RemoveJobListener(void* AJob) {
  // Throws when the export is missing; the job handle goes to the library unchanged.
  const TRimageRemoveJobListener removeJobListener = Require(FRimageRemoveJobListener, "RimageRemoveJobListener");
  Log()->Send("Removing job listener");
  removeJobListener(AJob);
}

// Results: 0 completed, 1 failed or stopped by an exception, 2 cancelled by the server, 3 no job
// created. Exceptions are logged and never leave this method, and the status calls start at 1, not
// 0.
int32_t TRimageApi::RunProductionOnlyJob(void* AConnection, const std::string& AISOFileName,
                                         const std::string& ALabelFileName, const std::string& AMergeFileName,
                                         const std::string& AMediaType, int32_t ACopies, int32_t ABurnSpeed,
                                         bool AVerify, const TStatusProc& AStatusProc, TRimageRunReport* AReport) {
  qtk::TLogMethodScope lines(this, "ProductionOnly Job", "RunProductionOnlyJob");
  int32_t result = 1;
  bool cancel = false;
  try {
    CallStatus(AStatusProc, 1, 0, "", cancel);
    Log()->Send("ISO File Name = %s", {AISOFileName});
    // The caller's UTF-8 text is converted to Windows-1252 here because ProductionOnlyJob expects
    // it in that form.
    void* job = ProductionOnlyJob(AConnection, platform::Utf8ToAnsi(AISOFileName), platform::Utf8ToAnsi(ALabelFileName),
                                  platform::Utf8ToAnsi(AMergeFileName), platform::Utf8ToAnsi(AMediaType), ACopies,
                                  ABurnSpeed, AVerify);
    if (!job) return result = 3;
    CallStatus(AStatusProc, 2, 0, "", cancel);
    Log()->Send("Subitting job");
    const int32_t submitted = SubmitJob(AConnection, job);
    Log()->Send("Subitting job, result code = %d", {submitted});
    // A non-zero submit code becomes an exception, caught below, so the result stays 1 and
    // AReport->Submitted stays unset.
    if (submitted != 0) throw qtk::Exception("Submit job failed, error code: " + std::to_string(submitted));
    if (AReport) AReport->Submitted = true;
    CallStatus(AStatusProc, 3, 0, "", cancel);
    FollowJob(*this, AConnection, job, AStatusProc, cancel, ProductionOnlyStyle, result, AReport);
  } catch (const std::exception& e) {
    Log()->Send(ProductionOnlyStyle.Context, e, false);
  }
  return result;
}

int32_t TRimageApi::RunImageAndRecordJob(void* AConnection, const std::string& AParentFolderName,
                                         const std::string& ALabelFileName, const std::string& AMergeFileName,
                                         const std::string& AMediaType, const std::string& AISOLevel, int32_t ACopies,
                                         int32_t ABurnSpeed, bool AVerify, const TStatusProc& AStatusProc) {
  qtk::TLogMethodScope lines(this, "RunImageAndRecordJob Composite Job", "RunImageAndRecordJob");
  // The checks run before any status call and in this order, so the first missing item decides the
  // result: 4 for the folder, 5 for the label file, 6 for the merge file.
  if (!platform::DirectoryExists(AParentFolderName)) {
    Log()->Send(TLogLevel::Error, "Parent folder is missing", Variant(AParentFolderName));
    return 4;
  }
  if (!platform::FileExists(ALabelFileName)) {
    Log()->Send(TLogLevel::Error, "Label file is missing", Variant(ALabelFileName));
    return 5;
  }
  if (!platform::FileExists(AMergeFileName)) {
    Log()->Send(TLogLevel::Error, "Merge file is missing", Variant(AMergeFileName));
    return 6;
  }
  // The lambda captures the arguments by reference, which holds because RunCompositeJob calls it
  // before returning.
  return RunCompositeJob(*this, AConnection, AStatusProc, ImageAndRecordStyle, [&] {
    return ImageAndRecordJob(AConnection, AParentFolderName, ALabelFileName, AMergeFileName, AMediaType, AISOLevel,
                             ACopies, ABurnSpeed, AVerify);
  });
}

int32_t TRimageApi::RunImageOnlyJob(void* AConnection, const std::string& AParentFolderName,
                                    const std::string& AImageName, const std::string& AMediaType,
                                    const std::string& AISOLevel, int32_t /*ACopies*/, bool /*AVerify*/,
                                    const TStatusProc& AStatusProc) {
  qtk::TLogMethodScope lines(this, "RunImageJob Composite Job", "RunImageOnlyJob");
  // Only the folder, image name, media type and ISO level reach the job; there is no file check,
  // so results are those of RunCompositeJob alone.
  return RunCompositeJob(*this, AConnection, AStatusProc, ImageOnlyStyle, [&] {
    return ImageOnlyJob(AConnection, AParentFolderName, AImageName, AMediaType, AISOLevel);
  });
}

}  // namespace halvora
