// TRimageThread: the producer for a disc production system reached through
// its vendor library (TRimageApi).
//
// Making one (on the source's thread) finds the library: the producer
// entry's "Rimage DLL 64bit" when a file of that name exists (a relative
// name in the program's folder, never the working folder), else
// "Rimage.dll" in the program's folder. A service running as root loads it
// only when root owns it and the way to it and no one else may change them
// (files/TrustedFile.h); any other is refused as a missing one is, the
// error naming the file and why. It then takes the one binding of
// the process, which the first producer that gets this far loads and
// connects, to its "Host" or to the local machine. Every later producer
// shares that binding and its one connection, whatever its own settings. A
// library that cannot be found or a binding that cannot be made fails the
// making ("Failed to setup Rimage API"): the book gets no job of this
// producer, and the next producer tries again.
//
// Prepare copies the work files (the base), writes the label fields with the
// copy count into "labelfile.mrg" in the job's work folder, and names the
// job's own copies of the image and label template for it. Produce adds the
// production record (the base) and runs one production-only job on the
// shared connection:
//   completed              JobSucceeded
//   failed                 JobFailed("ERROR", "Job failed")
//   cancelled              JobFailed("ERROR", "Job was cancelled")
//   not accepted, or no    neither hook; the job never reached the device,
//   job made               and the book is kept for the next start (KeepBook)
//   cancelled by a stop    JobCancelledByStop when the cancel call gave 0:
//                          the device has the job no more, and the next
//                          start produces the book again
//   an error on the way    JobFailed("ERROR", "Error Code: 1")
// A job that reaches its final status runs Cleanup at once (the work copies
// go while the run ends; the lock entry stays until JobSucceeded), and
// JobSucceeded and the run's own Cleanup follow. A stop request cancels the
// job at its next poll. In a configured "Work Folder" the merge file and the
// job's work folder stay behind; in the temporary one the base's Cleanup
// removes them. The job is recorded as submitted in the lock file right before it
// is handed to the server.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "ProducerThreadUnit.h"
#include "Rimage.h"

namespace halvora {

// Serialises the making of the process-wide binding.
std::recursive_mutex& RimageApiLock();

// The process-wide binding; nullptr until a producer has made one.
TRimageApi* RimageApi();

// The process-wide binding, made from ADLLFileName and AHost when there is
// none yet (then logging "Init Rimage API"); an existing one is returned and
// the arguments are not used. Raises what making TRimageApi raises, and
// there is then still no binding. Any thread.
TRimageApi* GetRimageApi(const std::string& ADLLFileName, const std::string& AHost);

// Tests only: deletes the process-wide binding, so that the next producer
// makes a new one. No producer may be made or run meanwhile.
void ResetRimageApi();

class TRimageThread : public TProducerThread {
 public:
  using TProducerThread::TProducerThread;

  static constexpr const char* MergeFileName = "labelfile.mrg";
  // How often the merge file is written at most, and the pause after a
  // write that left no file.
  static constexpr int MergeFileAttempts = 11;
  static constexpr int32_t MergeFileRetryMilliSecs = 2000;

  const std::string& RimageDLL() const { return FRimageDLL; }
  const std::string& Host() const { return FHost; }
  const std::string& MergeFile() const { return FMergeFile; }

  // The job lives in the server, which cannot be asked about it after a
  // restart: once recorded as submitted it is Unknown, and so never run
  // twice; before that NotHandedOver.
  TJobState JobState() override;

 protected:
  // The thread base's names and data module, then the library and the
  // binding; see the opening comment. Raises, after logging it, when either
  // cannot be had.
  void DoCreateThread() override;
  // The base's work copies, the merge file (at most 11 writes, 2000 ms
  // apart, ended early by a stop request, which also ends Prepare), then the
  // job's image and label become the work copies. Raises, after logging it,
  // when the merge file cannot be written or the book's image has gone.
  void Prepare() override;
  // The production record, then the job; see the opening comment.
  void Produce() override;
  // The merge file: the label fields Copies + 1 times.
  TDeviceFile LargestDeviceFile() override;

  // The status procedure of the job: asks for a cancel once the thread has
  // been told to stop, and cleans up when the job has reached its end.
  void DoJobStatus(int32_t AStatus, uint8_t APercent, const std::string& AMessage, bool& ACancel);

  // Writes MergeFile from the label fields and the copy count. Separate so
  // that a test can make a write that leaves no file.
  virtual void WriteMergeFile();

 private:
  std::string FRimageDLL;
  std::string FHost;
  std::string FMergeFile;
};

// Adds the kind to ProducerTypes under RimageProducerTypeId. Called once,
// from main, before any thread runs.
void RegisterRimageProducerType();

}  // namespace halvora
