// The Qt face of the main thread's dispatcher. A socket notifier watches the
// dispatcher's wake handle and drains its queue on the main thread, so that
// end handlers and Synchronize calls run between Qt events and no Qt object
// is ever touched from another thread.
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
