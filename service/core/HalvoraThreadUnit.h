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
#pragma once

#include <cstdint>
#include <memory>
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
  // file AFileName, creating the file, replacing an entry of that id. Errors
  // of the INI layer reach the caller.
  void AddToLockFile(const std::string& AFileName, const std::string& AWorkerId);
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
// - the constructor adds the entry; its errors reach the caller, and there is
//   then no entry to remove;
// - the destructor removes it, from the file named last by MovedTo, unless
//   Keep was called; it never raises (RemoveFromLockFile logs its failures).
// Used on the thread that made it.
class TLockEntry {
 public:
  TLockEntry(THalvoraThread& AThread, const std::string& AFileName, const std::string& AWorkerId);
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
