// HalvoraVarminaKlient: the tray program that runs the download mover while a
// user is logged on. The end of the session (SIGHUP, SIGTERM) quits it as
// "Avsluta" does, and a mover that has not ended within its stop is left to
// the end of the process, so that no thread runs on into static destruction.
#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <cstdlib>
#include <exception>

#include "HVVarmina.MainThreadPump.h"
#include "HVVarmina.Pictures.h"
#include "HVVarminaStandAlone.MainFormUnit.h"
#include "QTK.Log.h"
#include "version/Version.h"
#include "system/StopSignals.h"
#include "thread/Thread.h"

int main(int argc, char** argv) {
  // Before Qt, which needs a display and takes the other arguments.
  if (platform::AnswerVersion("HalvoraVarminaKlient", argc, argv)) return 0;
  // The end of the session (SIGHUP, SIGTERM) quits as "Avsluta" does.
  const int stopSignals = platform::StopSignalHandle();
  QApplication application(argc, argv);
  // The window hides to the tray; only "Avsluta" or its close box end the
  // program.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(varmina::ApplicationIcon());
  varmina::TMainThreadPump pump;

  varmina::standalone::TMainForm form;
  QSocketNotifier stop(stopSignals, QSocketNotifier::Read);
  QObject::connect(&stop, &QSocketNotifier::activated, &form, [&form] {
    if (platform::TakeStopSignals()) form.actQuitExecute();
  });
  try {
    form.AfterConstruction();
  } catch (const std::exception& e) {
    qtk::Log()->Send("AfterConstruction", e, false);
    QMessageBox::critical(nullptr, QCoreApplication::applicationName(), QString::fromUtf8(e.what()));
    qtk::ShutdownLog();
    return 1;
  }
  const int exitCode = QApplication::exec();

  // No thread may run on into static destruction: a mover that has not ended
  // within its stop is left to the end of the process.
  if (!form.StopVarminaThread() || !platform::WaitForAllThreads(0)) {
    qtk::Log()->FlushAllWrites();
    std::_Exit(exitCode);
  }
  qtk::ShutdownLog();
  return exitCode;
}
