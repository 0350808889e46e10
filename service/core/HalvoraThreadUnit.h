// THalvoraThread: the base of the service's worker threads (the books-folder
// source, the processes and every producer). The book's lock file, which
// they share, is LockFileUnit's.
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
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

#include "HalvoraDataModuleUnit.h"
#include "QTK.BasicThread.h"
#include "QTK.Exception.h"
#include "QTK.Log.h"

namespace halvora {

class TManagerThread;

// How often the service's threads try to move or delete one of a book's
// files, and how long they pause between tries: a file that another program
// still holds is often free a moment later.
inline constexpr int FileRetries = 5;
inline constexpr int FileRetryPauseMilliSecs = 500;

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

}  // namespace halvora
