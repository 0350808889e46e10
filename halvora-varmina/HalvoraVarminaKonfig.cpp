// HalvoraVarminaKonfig: the dialog in which the user chooses the download
// add-on's download folder and books folder.
#include <QApplication>

#include "HVVarmina.MainThreadPump.h"
#include "HVVarmina.Pictures.h"
#include "HVVarminaConfig.MainForm.h"
#include "QTK.Log.h"
#include "version/Version.h"

int main(int argc, char** argv) {
  // Before Qt, which needs a display and takes the other arguments.
  if (platform::AnswerVersion("HalvoraVarminaKonfig", argc, argv)) return 0;
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Halvora Varmina konfiguration"));
  QApplication::setWindowIcon(varmina::ApplicationIcon());
  varmina::TMainThreadPump pump;

  varmina::config::TMainForm form;
  QObject::connect(&form, &QDialog::finished, &application, &QCoreApplication::quit);
  form.show();
  const int exitCode = QApplication::exec();
  qtk::ShutdownLog();
  return exitCode;
}
