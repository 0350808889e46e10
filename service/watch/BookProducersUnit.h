// TBookProducers: the one way a source gives a book to its producers. The
// hand-over of a new book, the start's take-up of a book that a killed or
// stopped run left, and each cycle's retry of a producer that the book still
// waits for all come here.
//
// What it guarantees:
// - Each producer is made on the source's thread, enters itself in the
//   book's lock file and is handed to the manager, which starts it; one
//   that takes up a recorded job first asks its device what became of the
//   job, and one whose device cannot tell is not run.
// - A producer that cannot be made for the book (its "Type" not
//   registered, its work folder not to be made, its library missing) keeps
//   the book for itself: its "Workers" entry is written with its job
//   recorded as "waiting", so that the book is not deleted before it had it,
//   and the source tries it again at every cycle and every start. Once it
//   is made it produces the book as the job recorded; the producers that had
//   the book already are not asked again.
// - A waiting producer that has since been switched off, or taken out of
//   "Producers", gives the book up: its entry goes with one line.
// - Why a producer was not made is logged once for each book and cause
//   while it stays so (TPassReports), with what happens next.
// Used on the source's thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "LockFileUnit.h"
#include "QTK.ValueListClass.h"
#include "QTK.ValuePair.h"

namespace halvora {

class TProducerThread;
class TSourceThread;

// Lines about a book or a file that stay true from one pass to the next,
// so that each is written once while it stays: a line is new again only
// after a pass that did not report it, and after a restart. Used on one
// thread.
class TPassReports {
 public:
  // Whether the line ALine about AKey is new; it counts as reported in this
  // pass either way.
  bool IsNew(const std::string& AKey, const std::string& ALine);
  // Ends the pass: what it did not report is forgotten.
  void EndPass();

 private:
  std::set<std::pair<std::string, std::string>> FLast;
  std::set<std::pair<std::string, std::string>> FNow;
};

// The five job parameters of ABook, read from its RMF file; the three file
// names are the book's paths (TBook::Path).
std::vector<qtk::TP1ValuePair> JobParameters(const TBook& ABook);

// One producer to make for a book: for a new job, or for the job that the
// book's lock file records for it.
struct TBookJob {
  std::string ProducerId;
  std::optional<TJobRecord> Job;
};

// What became of the producers of one offer.
struct TBookOffer {
  size_t Made = 0;                  // handed to the manager
  bool Kept = false;                // an entry stays that no producer will take
  std::vector<std::string> Done;    // one text per producer taken up or given up
};

class TBookProducers {
 public:
  // AReports keeps the lines about a producer that was not made, by the
  // book's delivered name (from its lock file's hand-over), which stays the
  // same whether the book is under it or under its GUID name.
  TBookProducers(TSourceThread& ASource, TPassReports& AReports);

  // Makes AJobs for ABook, whose job parameters for a new job are AParams,
  // and hands each to the manager. A producer that cannot be made is recorded as
  // waiting (one whose device may have had its job keeps its entry as it
  // is), unless ANoneMadeLeavesNothing is set and no producer at all was
  // made: the caller then takes the book back. Errors of the lock file and
  // of the manager's Add reach the caller once every producer was tried.
  TBookOffer Offer(const qtk::TValueListClass& AParams, const TBookPtr& ABook, const std::vector<TBookJob>& AJobs,
                   bool ANoneMadeLeavesNothing);
  // The same for the producers that ABook waits for, tried again at every
  // cycle: a try that fails for the reason already reported writes no line.
  TBookOffer OfferAgain(const qtk::TValueListClass& AParams, const TBookPtr& ABook, const std::vector<TBookJob>& AJobs);

 private:
  // What to do with a producer that could not be made.
  struct TUnmade {
    std::string ProducerId;
    std::optional<TJobRecord> Job;
    std::string Reason;
    bool Reported;
  };
  // Takes up the recorded job of AProducer, made for it; false when its
  // device cannot tell what became of the job.
  bool TakeUp(TProducerThread& AProducer, const TJobRecord& AJob, TBookOffer& AOffer);
  // Records AUnmade as waiting for the book, and says so once.
  void RecordWaiting(const TUnmade& AUnmade);

  TSourceThread& FSource;
  TPassReports& FReports;
  bool FAgain = false;
  TBookPtr FBook;
  std::string FBookKey;
  std::string FRMFFileName;
};

}  // namespace halvora
