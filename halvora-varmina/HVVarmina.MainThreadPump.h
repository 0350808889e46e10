// TMainThreadPump: the platform's main-thread dispatcher (end handlers of
// ending threads, Synchronize calls, posted messages) driven from the Qt
// event loop. While one lives, every call queued for the main thread runs
// there at the loop's next turn; a wait for a thread made on the main thread
// pumps the dispatcher itself meanwhile.
//
// Make one on the main thread after the QApplication, before any thread
// starts, and keep it until the threads have ended.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace varmina {

class TMainThreadPump : public QObject {
 public:
  explicit TMainThreadPump(QObject* AParent = nullptr);

 private:
  QSocketNotifier* FNotifier;
};

}  // namespace varmina
