// TManagerThread: the root of the service's work.
//
// Creating it adds the dated log file "FILE" beside the program. Running, it
// creates one thread for every active entry of "Sources" and of "Processes"
// whose type is registered, starts them, and waits for the stop. Every
// thread that it or a source hands to Add is listed until its end handler,
// OnTreadTerminate, takes it off again on the main thread.
//
// Ownership: the manager holds its children. An ended child is released
// later by the manager thread, never inside its own end handler, where its
// release would wait for itself. When told to stop, the manager asks every
// listed child to stop and waits for them together, at most 4000 ms in all,
// without holding the list's lock, so that the end handlers can take it;
// with the 500 ms it takes to see its own stop, it ends within the 5000 ms
// that StopThread waits for it (thread/StopBudget.h).
// Children that outlast that wait stay listed; the manager must then live
// on until the process ends, because their end handlers still call it.
//
// The child types are factories registered by type GUID, filled explicitly
// when the program starts. An active entry whose type has no factory is
// logged as not supported.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QTK.BasicThread.h"
#include "TypeRegistryUnit.h"
#include "thread/StopBudget.h"

namespace halvora {

class TManagerThread;
using TBasicThreadPtr = std::shared_ptr<qtk::TBasicThread>;

// Makes a created, not yet started child for the entry ASourceId. May raise;
// the manager then creates no further entries.
using TChildThreadFactory = std::function<TBasicThreadPtr(TManagerThread* AManager, const std::string& ASourceId)>;

using TChildThreadTypes = TTypeRegistry<TChildThreadFactory>;

// The types of "Sources" entries and of "Processes" entries.
TChildThreadTypes& SourceTypes();
TChildThreadTypes& ProcessTypes();

class TManagerThread : public qtk::TBasicThread {
 public:
  static constexpr int64_t ChildrenStopMilliSecs = platform::ChildrenStopMilliSecs;
  // The manager's step while it waits for its stop; ended children are
  // released after each.
  static constexpr int32_t StepMilliSecs = platform::StopStepMilliSecs;

  ~TManagerThread() override;

  // Lists a created, not yet started child, makes this manager its end
  // handler and starts it (unless it runs already), all under the list's
  // lock. An error in starting goes to the caller.
  void Add(const TBasicThreadPtr& AThread);
  // The end handler of every child: takes ASender off the list.
  void OnTreadTerminate(platform::TThread* ASender);
  // The number of listed children.
  size_t ThreadCount() const;

  // The dated log file beside halvora.conf: halvora.YYYYMMDD.log.
  static std::string LogFileName();

 protected:
  void DoCreateThread() override;
  void DoExecute() override;

 private:
  void StopChildren();
  void ReleaseEnded();

  mutable std::mutex FLock;  // guards FThreads and FEnded
  std::vector<TBasicThreadPtr> FThreads;
  std::vector<TBasicThreadPtr> FEnded;  // ended, waiting to be released
};

}  // namespace halvora
