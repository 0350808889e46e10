// TPrimeraThread: the producer for a disc publisher driven by its job
// software, which watches the job folder c:\PTBurnJobs\.
//
// Produce records the production (the base), drops one request
// "<job number>.JRQ" into the job folder and follows the status files that
// the job software leaves beside it:
//   ".QRJ"      queued                logged once
//   ".INP"      being burned/printed  logged once; the time-out now applies
//   ".DON"      done                  success, unless the thread was stopped
//   ".ERR"      failed                failure "ERROR"
//   ".timeout"  made here from ".INP" failure "ERROR"
// The time-out is one hour after the request was written, measured on the
// monotonic clock and applied only once ".INP" was seen; a job that never
// gets that far waits until an end file appears or the thread is stopped.
// The request, ".ERR" and ".timeout" stay in the job folder; only ".DON" is
// deleted, and not after a stop, so that the next start finds the job done.
// Everything else (label fields, work copies, lock entry) is the
// producer base's. A job taken up after a restart (see the producer base)
// whose request is in the job folder is followed by its files again, with a
// new hour, and no second request is written.
//
// The request is 28 lines in Windows-1252, each ending with CR LF, written
// under a "." name in the job folder and renamed into place, so that the job
// software never reads half of it. A value never carries a line break: CR
// and LF in a value (folder names may hold them) become blanks, so that no
// value can add lines such as "ImageFile=" of its own.
#pragma once

#include <string>
#include <vector>

#include "ProducerThreadUnit.h"

namespace halvora {

class TPrimeraThread : public TProducerThread {
 public:
  using TProducerThread::TProducerThread;

  // The job folder, as written in the configuration's world.
  static constexpr const char* JobFolder = "c:\\PTBurnJobs\\";
  static constexpr int64_t JobTimeOutMilliSecs = 60 * 60 * 1000;

  const std::string& JobRequestFileName() const { return FJobRequestFileName; }

  // The request of the job number AJobNo, mapped onto this machine.
  static std::string RequestFileName(const std::string& AJobNo);
  // What the files beside the request ARequestFileName say of its job:
  // ".DON" Done (also beside ".ERR"), ".ERR" or ".timeout" Failed, the request,
  // ".QRJ" or ".INP" Pending, none NotHandedOver. Any thread.
  static TJobState RequestState(const std::string& ARequestFileName);
  TJobState JobState() override;

  // The request's lines, without line ends, as UTF-8 text; AJobId is the
  // first line's value.
  std::vector<std::string> JobRequestLines(const std::string& AJobId) const;

 protected:
  void Produce() override;
  // The configured work folder itself: the work copies lie directly in it.
  std::string GetWorkFolder() override;

 private:
  void WriteJobRequest();

  std::string FQueuedFile;
  std::string FProcessFile;
  std::string FCompleteFile;
  std::string FTimeOutFile;
  std::string FErrorFile;
  std::string FJobRequestFileName;
};

// Adds the kind to ProducerTypes under PrimeraProducerTypeId. Called once,
// from main, before any thread runs.
void RegisterPrimeraProducerType();

}  // namespace halvora
