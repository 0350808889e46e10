// Helpers of the window tests.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <functional>

namespace halvora::test {

// Runs the event loop until ACondition holds or AMilliSeconds have passed;
// whether it held.
inline bool ProcessEventsUntil(const std::function<bool()>& ACondition, int AMilliSeconds = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!ACondition()) {
    if (timer.elapsed() > AMilliSeconds) return false;
    QTest::qWait(10);
  }
  return true;
}

// QApplication::exec after AStart has run from within the loop; a loop that
// has not ended after AMilliSeconds ends with -1, so no test hangs.
inline int ExecWith(const std::function<void()>& AStart, int AMilliSeconds = 15000) {
  QTimer::singleShot(0, AStart);
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
  watchdog.start(AMilliSeconds);
  return QApplication::exec();
}

}  // namespace halvora::test

#include <filesystem>
#include <string>

#include "HVVarmina.Common.h"
#include "TestEnv.h"
#include "TestSupport.h"

namespace halvora::test {

// The add-on in a temporary folder for in-process window tests: a home of
// its own (so no default reaches the real user's folders), a drive root, and
// the folder configuration reading Config() instead of the file beside the
// test program. Real time: the mover really waits.
class TAddOnFolder {
 public:
  TAddOnFolder() {
    std::filesystem::create_directories(FFolder.Path() / "home/Downloads");
    FEnv.Set("HOME", FFolder / "home");
    FEnv.Set("XDG_CONFIG_HOME", FFolder / "home/.config");
    FEnv.Set("HALVORA_DRIVE_ROOT", FFolder / "drives");
    varmina::THalvoraFolders::OverrideConfigFileName(Config());
    varmina::THalvoraFolders::Clear();
  }
  ~TAddOnFolder() {
    varmina::THalvoraFolders::OverrideConfigFileName("");
    varmina::THalvoraFolders::Clear();
  }
  TAddOnFolder(const TAddOnFolder&) = delete;
  TAddOnFolder& operator=(const TAddOnFolder&) = delete;

  std::filesystem::path Path() const { return FFolder.Path(); }
  std::string operator/(const std::string& ARelative) const { return FFolder / ARelative; }
  std::string Config() const { return FFolder / "halvora.conf"; }

 private:
  TTempFolder FFolder;
  TScopedEnv FEnv;
};

}  // namespace halvora::test
