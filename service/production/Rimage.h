// TRimageApi: the service's one way to a disc production system, through the
// system's vendor library, which is loaded while the service runs.
//
// An object that has been constructed is ready for jobs: the library is
// loaded by file name, its ten exports are bound by name, and one connection
// to a production server is open under the name "HALVORA-<computer name>";
// whatever falls short of that raises. A producer hands each book to
// RunProductionOnlyJob, which returns once the job has a final status (7004
// completed, 7005 cancelled, 7006 failed) or has failed on the way, and which
// never raises: a failure is logged and the result reached by then is
// returned. Its pauses between status queries are taken on the clock seam, so
// that tests need not wait. The caller's TStatusProc learns how far the job
// has got:
//
//   1  the job is about to be created    percent 0, message ""
//   2  the library has made the job      percent 0, message ""
//   3  the server took the submission    percent 0, message ""
//   5  each status query, once its       that query's percent, the newest
//      pause is over                     message
//   7  the job has its final status      100 if it completed, else 0; ""
// The caller cancels by setting ACancel in a status 5 call: the job is
// cancelled there and then, and the run gives 1.
//
// The library is only ever handed text in a TRimageString: 501 bytes, at most
// 255 of them Windows-1252 text and zeros after it, so that whatever the
// library reads stays inside the buffer. Our texts are UTF-8 and are
// converted on the way; the operations marked "ANSI" expect Windows-1252
// bytes and pass them on unchanged.
//
// Threads. Jobs may run side by side, from any threads, on the one connection
// of a constructed object: the job handle, status, message and cancel flag of
// a run are local to it, and the status procedure is called on the thread
// that called the run. That the library copes with this is assumed, not
// checked. SetDLLFileName, UnloadDLL and the destructor must not overlap a
// job operation.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// The library's exports, in the C calling convention of the platform.
// Buffers are TRimageString arrays passed by address; the verify flag is one
// byte; connections and jobs are opaque handles.
extern "C" {
typedef void* (*TRimageConnect)(char* AAppName, char* AHost);
typedef int32_t (*TRimageDisconnect)(void* AConnection);
typedef void* (*TRimageProductionJob)(void* AConnection, char* AISOFileName, char* ALabelFile, char* AMergeFile,
                                      char* ACopies, uint8_t AVerify, char* AMediaType, int32_t ABurnSpeed);
typedef void* (*TRimageCopyJob)(void* AConnSession, char* ALabelFile, char* AMergeFile, char* ACopies,
                                uint8_t AVerify, int32_t ABurnSpeed);
typedef void* (*TRimageImageAndRecordJob)(void* AConnection, char* AParentFolderName, char* ALabelFile,
                                          char* AMergeFile, char* ACopies, uint8_t AVerify, char* AMediaType,
                                          char* AISOLevel, int32_t ABurnSpeed);
typedef void* (*TRimageImageJob)(void* AConnection, char* AParentFolderName, char* AImageName, char* AMediaType,
                                 char* AISOLevel);
typedef int32_t (*TRimageSubmitJob)(void* AConnection, void* AJob);
typedef int32_t (*TRimageCancelJob)(void* AConnection, void* AJob);
typedef int32_t (*TRimageGetStatus)(void* AJob, uint8_t* APercent, char* AMessage);
typedef void (*TRimageRemoveJobListener)(void* AJob);
}

namespace halvora {

constexpr size_t RimageStringSize = 501;
// The longest text written into a TRimageString or read from one, in bytes.
constexpr size_t RimageTextLength = 255;
using TRimageString = std::array<char, RimageStringSize>;

constexpr int32_t RimageJobCompleted = 7004;
constexpr int32_t RimageJobCancelled = 7005;
constexpr int32_t RimageJobFailed = 7006;

// What a production run learned of its job besides its result: whether the
// server still has the job when the run ends without success.
struct TRimageRunReport {
  bool Submitted = false;  // the server accepted the submission
  bool Cancelled = false;  // a cancel through the status procedure was made, and the call gave 0
};

// AStatus, APercent and AMessage as in the table above; ACancel may be set.
using TStatusProc =
    std::function<void(int32_t AStatus, uint8_t APercent, const std::string& AMessage, bool& ACancel)>;

class TRimageApi {
 public:
  // Loads ADLLFileName, binds the ten exports and connects to AHost, or to
  // "localhost" when AHost is blank. Raises qtk::Exception on any failure,
  // with the library unloaded again; the failure has been logged.
  TRimageApi(const std::string& ADLLFileName, const std::string& AHost);
  // Unloads the library; it does not disconnect.
  virtual ~TRimageApi();
  TRimageApi(const TRimageApi&) = delete;
  TRimageApi& operator=(const TRimageApi&) = delete;

  void* Connection() const { return FConnection.load(); }
  std::string DLLFileName() const;
  // Unloads the library held, then loads AValue (made absolute, a
  // drive-letter name under the drive root) and binds
  // the exports in their fixed order. Raises, after logging it, for a blank
  // name, a missing file, a file that does not load, or the first missing
  // export ("<export> function not found"); a library that loaded stays
  // loaded until UnloadDLL or the destructor.
  void SetDLLFileName(const std::string& AValue);
  bool Loaded() const { return FRimageDLLHandle.load() > 32; }
  // Frees the library when one is loaded and forgets its exports.
  void UnloadDLL();

  // The connection; raises when the library gives none.
  void* Connect(const std::string& AAppName, const std::string& AHost);
  // Closes the connection when connected; never raises.
  void Disconnect(void* AConnection);

  // The job, or nullptr when the library made none. ANSI texts. The three
  // file names are made absolute, a drive-letter name under the drive root;
  // a name on a mounted share stays its local path (there is no UNC form).
  // ACopies below 1 count as 1.
  void* ProductionOnlyJob(void* AConnection, const std::string& AISOFileName, const std::string& ALabelFile,
                          const std::string& AMergeFile, const std::string& AMediaType, int32_t ACopies,
                          int32_t ABurnSpeed, bool AVerify);
  // The job, or nullptr; names are passed as given. ACopies below 1 count
  // as 1.
  void* ImageAndRecordJob(void* AConnection, const std::string& AParentFolderName, const std::string& ALabelFile,
                          const std::string& AMergeFile, const std::string& AMediaType,
                          const std::string& AISOLevel, int32_t ACopies, int32_t ABurnSpeed, bool AVerify);
  void* ImageOnlyJob(void* AConnection, const std::string& AParentFolderName, const std::string& AImageName,
                     const std::string& AMediaType, const std::string& AISOLevel);
  // The library's values, unchanged (0: submission accepted).
  int32_t SubmitJob(void* AConnection, void* AJob);
  int32_t CancelJob(void* AConnection, void* AJob);
  // The job's status; APercent and AMessage are set. Writes no log line.
  int32_t GetStatus(void* AJob, uint8_t& APercent, std::string& AMessage);
  void RemoveJobListener(void* AJob);

  // 0 completed, 1 failed (also a refused submission, a cancel through
  // AStatusProc, or an error), 2 cancelled, 3 no job. AStatusProc may be
  // empty: then no status calls are made. AReport, when given, is filled in.
  int32_t RunProductionOnlyJob(void* AConnection, const std::string& AISOFileName, const std::string& ALabelFileName,
                               const std::string& AMergeFileName, const std::string& AMediaType, int32_t ACopies,
                               int32_t ABurnSpeed, bool AVerify, const TStatusProc& AStatusProc,
                               TRimageRunReport* AReport = nullptr);
  // As above, but no job is 1; first 4, 5 or 6 when the parent folder, the
  // label file or the merge file is missing.
  int32_t RunImageAndRecordJob(void* AConnection, const std::string& AParentFolderName,
                               const std::string& ALabelFileName, const std::string& AMergeFileName,
                               const std::string& AMediaType, const std::string& AISOLevel, int32_t ACopies,
                               int32_t ABurnSpeed, bool AVerify, const TStatusProc& AStatusProc);
  // 0 to 2 as above; no job is 1. ACopies and AVerify are not used.
  int32_t RunImageOnlyJob(void* AConnection, const std::string& AParentFolderName, const std::string& AImageName,
                          const std::string& AMediaType, const std::string& AISOLevel, int32_t ACopies,
                          bool AVerify, const TStatusProc& AStatusProc);

 private:
  // AAnsiText cut to RimageTextLength bytes, then zero bytes to the end.
  static void StringToRimageString(const std::string& AAnsiText, TRimageString& ABuffer);
  void UnloadLocked();
  void ForgetExports();

  std::atomic<void*> FConnection{nullptr};
  std::string FRimageDLLFileName;  // guarded by FLoadLock
  std::atomic<uint64_t> FRimageDLLHandle{0};
  std::atomic<bool> FRimageConnected{false};
  std::atomic<TRimageConnect> FRimageConnect{nullptr};
  std::atomic<TRimageDisconnect> FRimageDisconnect{nullptr};
  std::atomic<TRimageProductionJob> FRimageProductionJob{nullptr};
  std::atomic<TRimageCopyJob> FRimageCopyJob{nullptr};
  std::atomic<TRimageImageAndRecordJob> FRimageImageAndRecordJob{nullptr};
  std::atomic<TRimageImageJob> FRimageImageJob{nullptr};
  std::atomic<TRimageSubmitJob> FRimageSubmitJob{nullptr};
  std::atomic<TRimageCancelJob> FRimageCancelJob{nullptr};
  std::atomic<TRimageGetStatus> FRimageGetStatus{nullptr};
  std::atomic<TRimageRemoveJobListener> FRimageRemoveJobListener{nullptr};
  // Serialises loading and unloading, and guards the file name.
  mutable std::mutex FLoadLock;
};

}  // namespace halvora
