// The book's lock file: its name, its three sections, and every read and
// write of them. Nothing else in the service touches a lock file's sections.
//
// The lock file "<base>.processing" lies beside a book in the books folder.
// Its section "Workers" holds one entry per thread that works on the book,
// the worker's id and the local date and time at which it was added (the
// time left out at exactly midnight):
//   [Workers]
//   Primera=2024-05-01 10:20:30
//   Library=2024-05-02
// A book is in work while the section has an entry. Each add and removal is
// one serialised, atomic read-modify-write (platform/inifile), so no
// worker's entry is ever lost to another's write, from any thread or
// process; a file that exists but cannot be read raises instead of reading
// as a file without workers.
//
// Two more sections let a book be taken up again after the service was
// killed; they are written with the entries they belong to and never
// emptied, and nothing that reads "Workers" looks at them:
//   [Handover]                     written with the source's entry, before
//   Source=S1                      the book's files are moved: the source,
//   From=C12345                    the book's base name as delivered and its
//   To=3F2504E0-4F89-...           new GUID base name
//   [Jobs]                         one entry per producer made, written with
//   Primera=<job number>,<step>    its "Workers" entry; the step as it goes on
// The steps, in their order: "made", "recorded" (the production record is in
// the database), "submitted" (the device has the job, or, for one that cannot
// be asked after a restart, may have it) and "ended" (the run ended and left
// its "Workers" entry on purpose). Beside them, "waiting": no device had the
// job, and the producer could not be made for the book or its run failed in
// the service's own steps (a copy, a folder, a file of its own, the library's
// store); the source makes it again at its next cycle and at each start, with
// the same job number, so that the database keeps one production record.
//
// The books folder is a desktop user's. A lock file is the service's own
// record only when the service made it, in that folder, for that book: a
// regular file with one link that the service's user owns and that no one
// else may change (IsOwnLockFile), whose hand-over names the book of its own
// name (TLockFileRecord::IsRecordOf), so that a lock file that a user moved
// next to another book's files is none of its. The service makes a book's
// lock file once, when it hands the book over, and never takes over a file
// that is there already (CreateLockFile); every later write needs the file
// to be there. What the file names is read back only in the forms the
// service writes (ReadLockFile). Every read and write goes through the
// book's folder as it was listed (BookUnit).
//
// Errors: reads and writes raise platform::IniFileError as platform/inifile
// does, except RemoveFromLockFile and TLockEntry's removal, which log.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "BookUnit.h"
#include "files/Files.h"
#include "inifile/IniFile.h"

namespace halvora {

class THalvoraThread;

// Whether a listed lock file may be the service's own record: a regular
// file with one link, owned by the service's user and closed to others
// (platform::IsClosedToOthers). One that another user wrote or may write,
// or a second link to some file, is none of the service's.
bool IsOwnLockFile(const platform::TDirEntry& AEntry);

// How far a producer's run got with its job; see the opening comment. Waiting
// comes before Recorded: a job taken up from it writes its production record
// again (the database keeps one a job number), and never counts as one its
// device had.
enum class TJobStep { Made, Waiting, Recorded, Submitted, Ended };

struct TJobRecord {
  std::string JobNo;
  TJobStep Step = TJobStep::Made;
  // The producer's work folder for the job, where its work copies lie: a
  // start takes the job up there, whatever the setting is by then. Empty
  // in a record of an earlier version, which names none.
  std::string WorkFolder;
};

// "made", "waiting", "recorded", "submitted" or "ended".
std::string JobStepName(TJobStep AStep);
// Whether AText is a job number as the service writes it: a lower-case GUID
// without braces.
bool IsJobNumber(const std::string& AText);
// "<job number>,<step>" and ",<work folder>" when there is one, and back;
// nullopt for a text that is none of these, or names a work folder that is
// no absolute path of plain names.
std::string JobRecordText(const TJobRecord& ARecord);
std::optional<TJobRecord> ParseJobRecord(const std::string& AText);

// A lock file's three sections, read at once. Ids read from the file are as
// the file holds them (see platform::IniSection): compare them with ids of
// the configuration through SameId.
struct TLockFileRecord {
  // Without the section (Found false) the file is no record the service
  // wrote whole: not of a finished book either.
  platform::IniSection Workers;
  std::string Source;  // the hand-over; all three "" when not recorded
  std::string From;
  std::string To;
  // Whether From is the name the book came with, byte for byte. A file of an
  // earlier version, in Windows-1252, held a name with "?" for what that
  // lacks; "?" in such a file may be one of those.
  bool FromExact = true;
  std::vector<std::pair<std::string, TJobRecord>> Jobs;  // by producer id, in file order

  bool HasWorker(const std::string& AWorkerId) const { return Workers.Find(AWorkerId) != nullptr; }
  // Whether AHeldId, an id read from this file, is the configuration's AId.
  bool SameId(const std::string& AHeldId, const std::string& AId) const { return Workers.SameKey(AHeldId, AId); }
  // The job of AProducerId; nullptr when none is recorded.
  const TJobRecord* Job(const std::string& AProducerId) const;
  // Whether this is the record of the book ABaseName, as the lock file of
  // that base name: its hand-over names that base as the book's new one,
  // or, while the source that hands it over still has its entry, as the one
  // it was delivered under. A lock file without a hand-over, or one that
  // names another base, is no record of this book's.
  bool IsRecordOf(const std::string& ABaseName) const;
  // Whether ABaseName is the name the book came with, as From holds it (in
  // a file of an earlier version, perhaps with "?" for some letters).
  bool IsDeliveredName(const std::string& ABaseName) const;
};

// All three sections. What the service would never have written is left
// out: a "Jobs" entry without a job number (lower-case GUID) and a known
// step, and the whole hand-over unless "From" is a plain file name and "To"
// a GUID base name (upper case).
TLockFileRecord ReadLockFile(const TBook& ABook);

// The section "Workers" alone, its entries in file order; a missing file
// reads as a section not found. Only a section found and empty means that
// nobody works on the book.
platform::IniSection ReadLockFileWorkers(const TBook& ABook);

// Whether "Workers" holds no entry but AWorkerId's (none at all included).
bool OnlyWorkerIs(const TBook& ABook, const std::string& AWorkerId);

// The life of a producer's job, in the order of its steps. Each is one
// write of the book's lock file, the "Jobs" entry of AProducerId with the
// step, and the "Workers" entry where the step says so. EnterJob raises
// what keeps it from landing (the producer is then not made); every other
// step says whether it landed, and AError, when given, gets why not.
//
//   EnterJob      the producer's "Workers" entry with its job, "made", or
//                 "waiting" when the producer could not be made: the book
//                 is its from now on and is not taken for finished
//   JobTakenUp    a waiting job's producer was made: "made" again
//   JobRecorded   the production record is in the database
//   JobSubmitted  its device has the job, or may have it
//   JobReset      its device gave the job back (a stop cancelled it there):
//                 the step it had before, "made" or "recorded"
//   JobWaiting    no device had the job, and its run failed in the
//                 service's own steps: the source makes it again
//   JobEnded      it did not succeed and its device had it: the entry stays
//                 for an operator
//   JobSucceeded  the entry in "Workers" goes, the record stays: the book
//                 goes once no entry is left
//   JobGivenUp    the same for a waiting job whose producer is no longer
//                 active
void EnterJob(const THalvoraThread& AWriter, const TBook& ABook, const std::string& AProducerId,
              const TJobRecord& AJob);
bool JobTakenUp(const TBook& ABook, const std::string& AProducerId, const TJobRecord& AJob,
                std::string* AError = nullptr);
bool JobRecorded(const TBook& ABook, const std::string& AProducerId, const TJobRecord& AJob,
                 std::string* AError = nullptr);
bool JobSubmitted(const TBook& ABook, const std::string& AProducerId, const TJobRecord& AJob,
                  std::string* AError = nullptr);
bool JobReset(const TBook& ABook, const std::string& AProducerId, const TJobRecord& AJob, std::string* AError = nullptr);
bool JobWaiting(const TBook& ABook, const std::string& AProducerId, const TJobRecord& AJob,
                std::string* AError = nullptr);
bool JobEnded(const TBook& ABook, const std::string& AProducerId, const TJobRecord& AJob, std::string* AError = nullptr);
bool JobSucceeded(const THalvoraThread& AWriter, const TBook& ABook, const std::string& AProducerId,
                  std::string* AError = nullptr);
bool JobGivenUp(const THalvoraThread& AWriter, const TBook& ABook, const std::string& AProducerId,
                std::string* AError = nullptr);

// Why no lock file can record the book ABaseName exactly, so that the book
// is not taken at all; "" when one can. Its lock file's name must fit the
// file system with room for a staged file's temporary name, and the name
// must read back from the record byte for byte: valid UTF-8 without a line
// break or a blank at either end.
std::string WhyNoLockFileFor(const std::string& ABaseName);

// Makes the lock file of ABook, which must not exist (IniFileError with
// EEXIST, and the file there is left as it is), with the entry of the source
// ASourceId and the record that it hands the book over to the base name
// ANewBase. AWriter is named in the log lines.
void CreateLockFile(const THalvoraThread& AWriter, const TBook& ABook, const std::string& ASourceId,
                    const std::string& ANewBase);
// Writes the entry AWorkerId with the current local time into the book's
// lock file, which must exist (IniFileError with ENOENT), replacing an entry
// of that id; AAlso goes into the same write. AWriter, the thread that
// writes it, is named in the log lines. Errors of the INI layer reach the
// caller.
void AddToLockFile(const THalvoraThread& AWriter, const TBook& ABook, const std::string& AWorkerId,
                   const std::vector<platform::IniWrite>& AAlso = {});
// Deletes the entry AWorkerId. A missing entry or file is a warning (and no
// file is made); any other failure is logged. Never raises.
void RemoveFromLockFile(const THalvoraThread& AWriter, const TBook& ABook, const std::string& AWorkerId);

// A worker's entry in a book's lock file for the life of a scope, in place
// of an AddToLockFile and a RemoveFromLockFile on every way out:
// - the constructor adds the entry (as AddToLockFile), or, given a new base
//   name, makes the lock file with the source's entry (as CreateLockFile);
//   its errors reach the caller, and there is then no entry to remove;
// - the destructor removes it, from the book named last by MovedTo, unless
//   Keep was called; it never raises (RemoveFromLockFile logs its failures).
// Used on the thread that made it.
class TLockEntry {
 public:
  TLockEntry(const THalvoraThread& AWriter, TBookPtr ABook, const std::string& AWorkerId);
  struct THandOver {
    std::string NewBase;
  };
  TLockEntry(const THalvoraThread& AWriter, TBookPtr ABook, const std::string& ASourceId, const THandOver& AHandOver);
  ~TLockEntry();
  TLockEntry(const TLockEntry&) = delete;
  TLockEntry& operator=(const TLockEntry&) = delete;

  // The book whose lock file the entry is removed from.
  void MovedTo(TBookPtr ABook) { FBook = std::move(ABook); }
  // The entry stays when the scope ends.
  void Keep() { FKept = true; }

 private:
  const THalvoraThread& FWriter;
  TBookPtr FBook;
  std::string FWorkerId;
  bool FKept = false;
};

}  // namespace halvora
