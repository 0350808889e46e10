// TNetPublisherThread: the producer for a disc publisher whose software
// watches the producer's own work folder for job files.
//
// Produce records the production (the base), writes the merge text
// "<job number>.txt" (the nineteen label values on one line, each in double
// quotes, as QuotedItem makes it, and followed by a comma) and then the job file "<job number>.NWP"
// naming the image's and the label template's work copies and the merge
// text, both in Windows-1252 with CR LF and each put in place whole. It then
// follows the job by the files beside the job file:
//   ".NWP", ".QRJ", ".INP"  the job is not finished while one exists; a job
//                          counts as finished only when none does on two
//                          looks 500 ms apart
//   ".ERR"                 once finished: failure "ERROR"
//   ".timeout"             once finished: failure "TIMEOUT"
//   none of these          once finished: success (".DON" is not needed)
// A stop request, noticed within about a second, fails the job with
// "TERMINATE". 90 minutes after the job file was written (on the monotonic
// clock) the producer gives up: ".INP", where there is one, becomes
// ".timeout", "90 minute job time out occured, exiting" is logged, and
// neither JobSucceeded nor JobFailed runs: the book is kept (KeepBook).
//
// Cleanup deletes every "<job number>.*" in the work folder and below it
// (work copies, merge text, job and status files) and leaves the lock entry
// alone: only JobSucceeded removes it, so after a failure, the time-out or
// an exception the book stays in the books folder, recorded as "ended" once
// the software had the job (see the producer base). A stop skips Cleanup, so
// that the next start follows the job by its files. A job taken up after a
// restart that the software has, or had, is followed again without a second
// job file.
//
// No value carries a line break into either file: CR and LF become blanks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ProducerThreadUnit.h"

namespace halvora {

// What the files beside a job file say about the job, at one look.
enum class TNetPublisherJobState {
  Pending,   // the job file, ".INP" or ".QRJ" exists
  Failed,    // finished, ".ERR" left behind
  TimedOut,  // finished, ".timeout" left behind
  Finished,  // finished without either: success
};

class TNetPublisherThread : public TProducerThread {
 public:
  using TProducerThread::TProducerThread;

  static constexpr int64_t JobTimeOutMilliSecs = 90 * 60 * 1000;

  const std::string& JobRequestFileName() const { return FJobRequestFileName; }

  // The merge text's one line, without its CR LF, as UTF-8 text.
  std::string MergeFieldsLine() const;
  // The job file's six lines, without line ends, as UTF-8 text.
  std::vector<std::string> JobRequestLines() const;

  // The state of the job whose job file is AJobRequestFileName, from the
  // files beside it; "Failed" wins over "TimedOut". Any thread.
  static TNetPublisherJobState ReadJobState(const std::string& AJobRequestFileName);
  // As ReadJobState (Finished is Done, TimedOut Failed), except that a job
  // with no file left counts as never written unless the lock file records
  // it as submitted.
  TJobState JobState() override;

 protected:
  void Produce() override;
  // Deletes the job's files; see the opening comment. Never raises for a
  // file that cannot be deleted.
  void Cleanup() override;
  // The configured work folder itself, which the device software watches.
  std::string GetWorkFolder() override;

  // Write the merge text and the job file; a failure is logged under the
  // step's name and raised again, and nothing half-written stays.
  void SetupMergeFieldsFile();
  void SetupJobRequestFile();

 private:
  // Follows the job until it is finished or the thread is told to stop;
  // false after the time-out.
  bool FollowJob();
  // Pending, looked at twice 500 ms apart when the first look finds nothing.
  bool JobPending();

  std::string FProcessFile;
  std::string FTimeOutFile;
  std::string FJobRequestFileName;
};

// Adds the kind to ProducerTypes under NetPublisherProducerTypeId. Called
// once, from main, before any thread runs.
void RegisterNetPublisherProducerType();

}  // namespace halvora
