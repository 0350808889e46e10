// TEpsonThread: the producer for a disc producer driven by its order
// software, which watches the order folder C:\EPSON\TDBridge\Orders\.
//
// Produce records the production (the base), makes sure the book's image is
// still in the books folder, drops one order "<job number>.JDF" into the
// order folder and follows the files that carry the order's state:
//   ".JDF"  the order itself, not yet taken   logged once as queued
//   ".RDF"  being produced                    logged once; the time-out now applies
//   ".DON"  done                              success, unless the thread was stopped
//   ".ERR"  failed, or timed out              failure "ERROR"
// The first look comes 1.5 s after the order was written. The time-out is 20
// minutes from one second after the order was written, measured on the
// monotonic clock and applied only once ".RDF" was seen: ".RDF" is then moved
// to ".ERR", so a time-out ends as a device error does. An order that never
// gets to ".RDF" waits until an end file appears or the thread is stopped.
// Only ".DON" is deleted, after a success; a stopped job fails and leaves its
// ".DON". Everything else (label fields, work copies, lock entry) is the
// producer base's. A job taken up after a restart whose order the software
// has, or had, is followed again without a second order.
//
// The order is six lines in Windows-1252, each ending with CR LF, written
// under a "." name and renamed into place. Every book is ordered as a CD
// ("DISC_TYPE=CD", whatever its media type), and the label fields are not
// written into the order. Values never carry a line break (see qtk::OneLine).
#pragma once

#include <string>
#include <vector>

#include "ProducerThreadUnit.h"

namespace halvora {

// What the files beside an order say about it at one look.
struct TEpsonOrderState {
  bool Queued = false;      // ".JDF": written, not yet taken
  bool Processing = false;  // ".RDF"
  bool Done = false;        // ".DON"
  bool Failed = false;      // ".ERR"
  bool Ended() const { return Done || Failed; }
};

class TEpsonThread : public TProducerThread {
 public:
  using TProducerThread::TProducerThread;

  // The order folder, as written in the configuration's world.
  static constexpr const char* OrderFolder = "C:\\EPSON\\TDBridge\\Orders\\";
  static constexpr int64_t JobTimeOutMilliSecs = 20 * 60 * 1000;
  static constexpr int32_t FirstLookMilliSecs = 1000;

  // The order file of the job number AJobNo, mapped onto this machine.
  static std::string OrderFileName(const std::string& AJobNo);
  // The state of the order AOrderFileName (a ".JDF" name), read from the
  // files beside it. Any thread.
  static TEpsonOrderState ReadOrderState(const std::string& AOrderFileName);
  // ".DON" Done, ".ERR" Failed, ".JDF" or ".RDF" Pending, none NotHandedOver.
  TJobState JobState() override;

  const std::string& JobRequestFileName() const { return FJobRequestFileName; }

  // The order's six lines, without line ends, as UTF-8 text; AJobId is the
  // first line's value.
  std::vector<std::string> OrderLines(const std::string& AJobId) const;

 protected:
  void Produce() override;
  // The configured work folder itself: the work copies lie directly in it.
  std::string GetWorkFolder() override;

 private:
  void WriteOrder();

  std::string FQueuedFile;
  std::string FProcessFile;
  std::string FCompleteFile;
  std::string FErrorFile;
  std::string FJobRequestFileName;
};

// Adds the kind to ProducerTypes under EpsonProducerTypeId. Called once,
// from main, before any thread runs.
void RegisterEpsonProducerType();

}  // namespace halvora
