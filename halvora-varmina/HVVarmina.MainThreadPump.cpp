// The dispatcher of the main thread, drained when its wake handle turns
// readable; no Qt object crosses a thread.
#include "HVVarmina.MainThreadPump.h"

#include <QSocketNotifier>

#include "thread/Thread.h"

namespace varmina {

TMainThreadPump::TMainThreadPump(QObject* AParent)
    : QObject(AParent),
      FNotifier(new QSocketNotifier(platform::MainThreadWakeHandle(), QSocketNotifier::Read, this)) {
  connect(FNotifier, &QSocketNotifier::activated, this, [] { platform::CheckSynchronize(0); });
}

}  // namespace varmina
