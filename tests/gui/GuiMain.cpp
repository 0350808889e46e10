// The main block of the window tests: one QApplication for the test program,
// on the display-less "offscreen" platform unless the caller names another,
// so that no test needs or waits for a display.
#include <gtest/gtest.h>

#include <QApplication>

#include "QTK.Log.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  const int result = RUN_ALL_TESTS();
  qtk::ShutdownLog();
  return result;
}
