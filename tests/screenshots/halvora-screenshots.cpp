// Pictures of the download add-on's windows as an X display shows them: the
// tray program's splash window, its tray menu, and the configuration dialog,
// written as PNG files into the folder named on the command line. Run under
// xvfb-run by the build's "screenshots" target; without a display it says so
// and ends at once.
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <filesystem>

#include "HVVarmina.Common.h"
#include "HVVarminaConfig.MainForm.h"
#include "HVVarminaStandAlone.MainFormUnit.h"
#include "QTK.Log.h"
#include "TestEnv.h"
#include "TestSupport.h"

namespace {

void Settle(int AMilliSeconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < AMilliSeconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// What the display shows of AWidget's window, saved as AFile.
bool Save(QWidget& AWidget, const std::filesystem::path& AFile) {
  const QPixmap picture = AWidget.screen()->grabWindow(AWidget.winId());
  const bool saved = !picture.isNull() && picture.save(QString::fromStdString(AFile.string()), "PNG");
  std::printf("%s %s (%dx%d)\n", saved ? "wrote" : "FAILED", AFile.c_str(), picture.width(), picture.height());
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder for the PNG files>\n", argv[0]);
    return 2;
  }
  const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
  if ((platform.isEmpty() || platform == "xcb") && qEnvironmentVariableIsEmpty("DISPLAY")) {
    std::fprintf(stderr, "no X display: run me under xvfb-run\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);

  // Folders of a made-up installation, never the real user's.
  halvora::test::TTempFolder tmp;
  halvora::test::TScopedEnv env;
  env.Set("HOME", tmp / "home");
  env.Set("XDG_CONFIG_HOME", tmp / "home/.config");
  env.Set("HALVORA_DRIVE_ROOT", tmp / "drives");
  halvora::test::WriteFileBytes(tmp.Path() / "halvora.conf",
                                R"({"Paths": {"Download Folder": "/home/åsa/Hämtade filer", "Books Folder": "C:\\KVBBooks"}})");
  varmina::THalvoraFolders::OverrideConfigFileName(tmp / "halvora.conf");

  QApplication application(argc, argv);
  QTimer::singleShot(30000, [] {
    std::fprintf(stderr, "the windows did not come up within 30 s\n");
    std::_Exit(3);
  });
  bool ok = true;
  {
    varmina::standalone::TMainForm splash;
    splash.show();
    Settle(500);
    ok = Save(splash, out / "HalvoraVarminaKlient-splash.png") && ok;
    splash.popTray->popup(splash.mapToGlobal(QPoint(40, 140)));
    Settle(300);
    const QRect menu = splash.popTray->geometry();
    const QPixmap both = splash.screen()->grabWindow(0, splash.x(), splash.y(),
                                                     qMax(splash.frameGeometry().right(), menu.right()) - splash.x() + 1,
                                                     qMax(splash.frameGeometry().bottom(), menu.bottom()) - splash.y() + 1);
    const auto file = out / "HalvoraVarminaKlient-menu.png";
    const bool saved = both.save(QString::fromStdString(file.string()), "PNG");
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", file.c_str());
    ok = saved && ok;
    splash.popTray->hide();
  }
  {
    varmina::config::TMainForm dialog;
    dialog.show();
    Settle(500);
    ok = Save(dialog, out / "HalvoraVarminaKonfig.png") && ok;
  }
  varmina::THalvoraFolders::OverrideConfigFileName("");
  qtk::ShutdownLog();
  return ok ? 0 : 1;
}
