// THalvoraThread: the base of the service's worker threads (the books-folder
// source, the processes and every producer), and the book's lock file.
//
// A thread belongs to the manager that creates or receives it and to one
// entry of "Sources", whose interval and settings it takes when it is made.
// It owns its data module, and so its own database connection: made on the
// creating thread, freed on the thread itself when its work ends.
//
// Making one: Create<T>(AManager, ASourceId), which fits the manager's
// child-type factories, between the enter and exit lines "Create". An error
// of DoCreateThread (an unreadable configuration, say) reaches the caller
// and no thread is left; an error in reading the settings is only logged.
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
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "HalvoraDataModuleUnit.h"
#include "QTK.BasicThread.h"
#include "QTK.Exception.h"
#include "QTK.Log.h"
#include "inifile/IniFile.h"

namespace halvora {

class TManagerThread;

inline constexpr const char* LockFileSection = "Workers";
inline constexpr const char* HandOverSection = "Handover";
inline constexpr const char* JobsSection = "Jobs";

// How far a producer's run got with its job; see the opening comment. Waiting
// comes before Recorded: a job taken up from it writes its production record
// again (the database keeps one a job number), and never counts as one its
// device had.
enum class TJobStep { Made, Waiting, Recorded, Submitted, Ended };

struct TJobRecord {
  std::string JobNo;
  TJobStep Step = TJobStep::Made;
};

// "made", "waiting", "recorded", "submitted" or "ended".
std::string JobStepName(TJobStep AStep);
// Whether AText is a job number as the service writes it: a lower-case GUID
// without braces.
bool IsJobNumber(const std::string& AText);
// "<job number>,<step>", and back; nullopt for a text that is neither.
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
  std::vector<std::pair<std::string, TJobRecord>> Jobs;  // by producer id, in file order

  bool HasWorker(const std::string& AWorkerId) const { return Workers.Find(AWorkerId) != nullptr; }
  // Whether AHeldId, an id read from this file, is the configuration's AId.
  bool SameId(const std::string& AHeldId, const std::string& AId) const { return Workers.SameKey(AHeldId, AId); }
  // The job of AProducerId; nullptr when none is recorded.
  const TJobRecord* Job(const std::string& AProducerId) const;
};

// Raises platform::IniFileError as LockFileWorkers does. What the service
// would never have written is left out, as the file lies in a folder that a
// desktop user fills: a "Jobs" entry without a job number (lower-case GUID)
// and a known step, and the whole hand-over unless "From" is a plain file
// name and "To" a GUID base name (upper case).
TLockFileRecord ReadLockFile(const std::string& ALockFileName);

// The entries that record a hand-over, and a producer's job, for
// AddToLockFile and WriteJobRecord.
std::vector<platform::IniWrite> HandOverEntries(const std::string& ASourceId, const std::string& AFrom,
                                                const std::string& ATo);
platform::IniWrite JobEntry(const std::string& AProducerId, const TJobRecord& ARecord);

// How often the service's threads try to move or delete one of a book's
// files, and how long they pause between tries: a file that another program
// still holds is often free a moment later.
inline constexpr int FileRetries = 5;
inline constexpr int FileRetryPauseMilliSecs = 500;

// The entries of the lock file's section "Workers", in file order; empty for
// a missing file or section. A file that exists but cannot be read raises
// platform::IniFileError: only a section read and found empty means that
// nobody works on the book.
std::vector<platform::IniEntry> LockFileWorkers(const std::string& ALockFileName);

class THalvoraThread : public qtk::TBasicThread {
 public:
  // Keeps the arguments only; threads are made with Create.
  THalvoraThread(TManagerThread* AManager, std::string ASourceId);

  template <class T>
  static std::shared_ptr<T> Create(TManagerThread* AManager, const std::string& ASourceId) {
    return CreateHalvoraThread<T>(AManager, ASourceId);
  }

  TManagerThread* Manager() const { return FManager; }
  const std::string& SourceId() const { return FSourceId; }
  const std::string& LibraryName() const { return FLibraryName; }
  const std::string& DepartmentName() const { return FDepartmentName; }
  // The entry's "Startup Delay" in milliseconds; logged, not waited for.
  int32_t StartupDelay() const { return FStartupDelay; }
  // The entry's "Active"; logged only: the manager and the source decide.
  bool Active() const { return FActive; }
  // The thread's own data module, made when it does not exist yet.
  THalvoraDataModule& DataModule();

  // Writes the entry AWorkerId with the current local time into the lock
  // file AFileName, creating the file, replacing an entry of that id; AAlso
  // goes into the same write. Errors of the INI layer reach the caller.
  void AddToLockFile(const std::string& AFileName, const std::string& AWorkerId,
                     const std::vector<platform::IniWrite>& AAlso = {});
  // Deletes the entry AWorkerId. A missing entry or file is a warning (and
  // no file is made); any other failure is logged. Never raises.
  void RemoveFromLockFile(const std::string& AFileName, const std::string& AWorkerId);

  // The periodic check of a source or process; nothing here.
  virtual void Check() {}

 protected:
  // Makes a T from AArgs (its constructor's arguments) as Create does; for
  // descendants whose constructors take more than the manager and the id.
  template <class T, class... TArgs>
  static std::shared_ptr<T> CreateHalvoraThread(TArgs&&... AArgs) {
    qtk::TLogMethodScope scope(qtk::TLogCaller::Named(qtk::UnqualifiedTypeName(typeid(T))), "Create");
    std::shared_ptr<T> thread = CreateThread<T>(std::forward<TArgs>(AArgs)...);
    static_cast<THalvoraThread*>(thread.get())->ReadSourceSettings();
    return thread;
  }

  // Reads the library's and department's names and makes the data module,
  // on the creating thread. Errors reach the creator.
  void DoCreateThread() override;
  // Frees the data module, on the thread itself.
  void DoDestroyThread() override;

  bool DataModuleAssigned() const { return FDataModule != nullptr; }

 private:
  // The entry's settings and their five log lines; errors are logged.
  void ReadSourceSettings();

  TManagerThread* FManager;
  std::string FSourceId;
  std::string FLibraryName;
  std::string FDepartmentName;
  int32_t FStartupDelay = 0;
  bool FActive = false;
  std::unique_ptr<THalvoraDataModule> FDataModule;
};

// A worker's entry in a book's lock file for the life of a scope, in place
// of an AddToLockFile and a RemoveFromLockFile on every way out:
// - the constructor adds the entry (with AAlso, as AddToLockFile); its errors
//   reach the caller, and there is then no entry to remove;
// - the destructor removes it, from the file named last by MovedTo, unless
//   Keep was called; it never raises (RemoveFromLockFile logs its failures).
// Used on the thread that made it.
class TLockEntry {
 public:
  TLockEntry(THalvoraThread& AThread, const std::string& AFileName, const std::string& AWorkerId,
             const std::vector<platform::IniWrite>& AAlso = {});
  ~TLockEntry();
  TLockEntry(const TLockEntry&) = delete;
  TLockEntry& operator=(const TLockEntry&) = delete;

  // The lock file the entry is removed from.
  void MovedTo(const std::string& AFileName) { FFileName = AFileName; }
  // The entry stays when the scope ends.
  void Keep() { FKept = true; }

 private:
  THalvoraThread& FThread;
  std::string FFileName;
  std::string FWorkerId;
  bool FKept = false;
};

}  // namespace halvora
