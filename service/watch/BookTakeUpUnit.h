// TBookTakeUp: what the books-folder source does for the books that are
// already in work: before its first cycle, it takes up what a killed or
// stopped run of the service left; at every cycle, it makes the producers
// that a book still waits for.
//
// What it guarantees:
// - Before the first cycle it removes the temporary files of staged writes
//   that writers which ended left (in the books folder as their owners could
//   have, elsewhere in the service's own folders), and the work copies and
//   device files of jobs that no lock file records any more.
// - It takes up every book whose lock file is the service's own (see
//   BooksListingUnit), still has an entry, and names this source as the one
//   that handed it over: a hand-over cut short is finished (or, when a file
//   of the book is gone, undone, so that the book is delivered again) and the
//   producers not yet made are made; a producer whose run was cut short is
//   made again for the job its lock file records (see the producer base for
//   what it then does); a job recorded as "ended" (it did not succeed, and
//   its device had it) is never run again. Each such book gets one line in
//   the log that names it and says what was done, or that it stays for an
//   operator. A book whose source is no longer an active books-folder
//   source is taken up by the first one in "Sources".
// - A job number is one book's: one that two of the service's lock files
//   record is taken up for neither, so that no producer follows, or clears
//   away, another book's job. Lock files that are not the service's are
//   never counted.
// - At every cycle, a producer that the book's lock file records as
//   "waiting" is made again (TBookProducers), once the hand-over is over;
//   and a hand-over that no source runs any more (another service on the
//   same books folder was killed during it) is taken up as at the start.
// Errors are logged, and one book's never keep the others. Used on the
// source's thread.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "BooksListingUnit.h"
#include "LockFileUnit.h"

namespace halvora {

class TKVBBooksSourceThread;

class TBookTakeUp {
 public:
  explicit TBookTakeUp(TKVBBooksSourceThread& ASource);

  // See the opening comment; errors are logged under
  // "TakeUpInterruptedBooks".
  void TakeUpInterruptedBooks();
  // Makes again, for every book of this source in AFolder, the producers
  // that its lock file records as waiting; one book's errors are logged
  // under "Check" and never keep the others.
  void RetryWaitingProducers(const TBooksFolder& AFolder);
  // Takes up, as the start does, every book of this source in AFolder whose
  // hand-over was cut short before its lock file took the new name and runs
  // no more: its lock file, still under the delivered name, has the source's
  // entry, no hand-over of this process runs for it, and it has not been
  // written for LeftHandOverMilliSecs (a failed move, or a service beside
  // this one on the same books folder that was killed). Once for each state
  // of the lock file. Errors as above.
  void TakeUpLeftHandOvers(const TBooksFolder& AFolder);

  // How long a hand-over that no source of this process runs must have been
  // left before a cycle takes it up.
  static constexpr int64_t LeftHandOverMilliSecs = 60000;

 private:
  // The temporaries of staged writes that ended writers left in the
  // service's folders other than the books folder: the library's, the
  // producers' work folders AWorkFolders and the device software's.
  void RemoveLeftTemporaries(const std::vector<std::string>& AWorkFolders);
  // The same in one folder of the books folder, each as its owner.
  void RemoveLeftTemporaries(const TBooksFolder& AFolder);
  // Removes the work copies and device files of jobs that ended before this
  // run began (a kill between a job's success and its cleanup leaves them,
  // and nothing else ever would): those in AWorkFolders and the device
  // folders whose job is not among AJobs, the jobs that the lock files
  // record as still in work; see the definition for what counts.
  void RemoveLeftJobFiles(const std::vector<std::string>& AWorkFolders, const std::set<std::string>& AJobs);
  // Whether this source takes up the book whose hand-over ARecord records.
  bool TakesUpBooksOf(const TLockFileRecord& ARecord);
  // The id of the "Producers" entry that AHeldId, a producer id read from
  // ARecord's lock file, stands for; AHeldId itself when none does.
  std::string ProducerIdOf(const TLockFileRecord& ARecord, const std::string& AHeldId);
  // Takes up the book of ALock in AFolder when this source's, and logs its
  // line.
  void TakeUpBook(const TBooksFolder& AFolder, const TBooksFolder::TLock& AListed);
  // Why the record of ALock cannot be its book's own (its job is another
  // lock file's too, or its names do not fit the files around it); "" when
  // it can.
  std::string ForeignRecord(const TBooksFolder& AFolder, const TBooksFolder::TLock& ALock);
  // Moves the book's files on to the new base name of the hand-over, or
  // back to the old one when a file is missing and no producer was made.
  // Returns the book as it is now, or nullptr when it is delivered again or
  // stays locked as it is; ADone gets what was done.
  TBookPtr MoveInterruptedBook(const TBooksFolder& AFolder, const TBooksFolder::TLock& ALock,
                               std::vector<std::string>& ADone);

  TKVBBooksSourceThread& FSource;
  // The job numbers that more than one lock file records, at the start.
  std::set<std::string> FSharedJobs;
};

}  // namespace halvora
