// The main block of the window tests: one QApplication for the test program,
// on the display-less "offscreen" platform unless the caller names another,
// so that no test needs or waits for a display. Without a login session's
// XDG_RUNTIME_DIR, Qt would make a runtime folder of its own in TMPDIR and
// leave it there; the tests, and the programs they start, get one inside a
// temporary folder that goes when the tests end.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "QTK.Log.h"
#include "TestEnv.h"
#include "TestSupport.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::unique_ptr<halvora::test::TTempFolder> runtime;
  halvora::test::TScopedEnv env;
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    runtime = std::make_unique<halvora::test::TTempFolder>();  // mode 0700, as Qt wants it
    env.Set("XDG_RUNTIME_DIR", runtime->Path().string());
  }
  ::testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  const int result = RUN_ALL_TESTS();
  qtk::ShutdownLog();
  return result;
}
