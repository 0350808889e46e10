// The tray program's window. It starts the mover and then keeps itself in the
// tray: the hide timer sends it back, minimising hides it, and where the
// desktop has no tray it is minimised instead, so that it can always be
// reached again. Only "Avsluta" and the close box end the program, and both
// stop the mover first.
#include "HVVarminaStandAlone.MainFormUnit.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include "HVVarmina.Pictures.h"
#include "QTK.Enums.h"
#include "QTK.Log.Targets.h"
#include "QTK.Log.h"
#include "QTK.SysUtils.h"
#include "QTK.Windows.h"
#include "paths/Paths.h"

namespace varmina::standalone {
namespace {

using qtk::Log;

const QString Title = QStringLiteral("Halvora Varmina Klient");

QFont SegoeUI(int APixels) {
  QFont font(QStringLiteral("Segoe UI"));
  font.setPixelSize(APixels);
  return font;
}

// The quit message: the event loop ends with AExitCode at its next turn, or
// at once when it starts later.
void PostQuit(int AExitCode) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [AExitCode] { QCoreApplication::exit(AExitCode); }, Qt::QueuedConnection);
}

}  // namespace

TMainForm::TMainForm(QWidget* AParent)
    : QWidget(AParent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint) {
  setWindowTitle(QStringLiteral("Halvora Varmina"));
  setWindowIcon(ApplicationIcon());
  setFont(SegoeUI(12));
  setFixedSize(320, 550);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));

  cxImage1 = new QLabel(this);
  cxImage1->setObjectName(QStringLiteral("cxImage1"));
  cxImage1->setGeometry(0, 0, 320, 550);
  cxImage1->setScaledContents(true);
  cxImage1->setFocusPolicy(Qt::NoFocus);
  QPixmap splash = SplashPicture(size() * devicePixelRatio());
  splash.setDevicePixelRatio(devicePixelRatio());
  cxImage1->setPixmap(splash);

  // Labels are transparent over the picture as long as they fill no
  // background of their own.
  cxLabel1 = new QLabel(QStringLiteral("Halvora Varmina"), this);
  cxLabel1->setObjectName(QStringLiteral("cxLabel1"));
  cxLabel1->setFont(SegoeUI(17));
  cxLabel1->move(16, 31);
  cxLabel1->adjustSize();

  cxLabel2 = new QLabel(QStringLiteral("Fix för Varminanedladdning"), this);
  cxLabel2->setObjectName(QStringLiteral("cxLabel2"));
  cxLabel2->setGeometry(16, 54, 151, 42);
  cxLabel2->setWordWrap(true);
  cxLabel2->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  actConfiguration = new QAction(QStringLiteral("Konfiguration"), this);
  actConfiguration->setObjectName(QStringLiteral("actConfiguration"));
  connect(actConfiguration, &QAction::triggered, this, [this] { actConfigurationExecute(); });
  actQuit = new QAction(QStringLiteral("Avsluta"), this);
  actQuit->setObjectName(QStringLiteral("actQuit"));
  connect(actQuit, &QAction::triggered, this, [this] { actQuitExecute(); });

  popTray = new QMenu(this);
  popTray->setObjectName(QStringLiteral("popTray"));
  popTray->addAction(actConfiguration);
  popTray->addSeparator();
  popTray->addAction(actQuit);

  TrayIcon = new QSystemTrayIcon(ApplicationIcon(), this);
  TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
  TrayIcon->setToolTip(Title);
  TrayIcon->setContextMenu(popTray);
  connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason AReason) {
    // Some tray hosts send a single activation and never a double click.
    if (AReason == QSystemTrayIcon::DoubleClick || AReason == QSystemTrayIcon::Trigger) RestoreFromTray();
  });

  tmrHide = new QTimer(this);
  tmrHide->setObjectName(QStringLiteral("tmrHide"));
  tmrHide->setInterval(HideIntervalMilliSecs);
  connect(tmrHide, &QTimer::timeout, this, [this] { tmrHideTimer(); });
  tmrHide->start();
}

TMainForm::~TMainForm() { StopVarminaThread(); }

void TMainForm::AfterConstruction() {
  QCoreApplication::setApplicationName(Title);
  Log()->AddLogTarget(std::make_shared<qtk::TFileLogTarget>("FILE", qtk::ApplicationFolder() + "Logs/Halvora-varmina.txt"));
  if (qtk::ProcessExists(qtk::ExtractFileName(platform::ExecutablePath()))) {
    Log()->Send("Halvora Varmina Klient körs redan");
    FQuitPosted = true;
    PostQuit(0);
    return;
  }
  qtk::SetAppToStartWithWindows(QCoreApplication::applicationName().toStdString(), "", "");
  StartVarminaThread();
  FShown = true;
  show();
  TrayIcon->show();
}

void TMainForm::StartVarminaThread() {
  Log()->SendSeparator("Varmina Started");
  Log()->Send("Startar Halvora Varmina");
  try {
    FVarminaThread = qtk::TBasicThread::CreateThread<TVarminaDownloadThread>(TVarminaProgram::Tray);
    FVarminaThread->StartThread();
  } catch (const std::exception& e) {
    Log()->Send("ServiceStart", e, false);
  }
}

bool TMainForm::StopVarminaThread() {
  if (!FVarminaThread) return true;
  if (!FVarminaThread->Finished()) FVarminaThread->StopThread();
  return FVarminaThread->Finished();
}

void TMainForm::actConfigurationExecute() { QProcess::startDetached(ConfigurationProgram(), {}); }

void TMainForm::actQuitExecute() {
  StopVarminaThread();
  if (FQuitPosted) return;
  FQuitPosted = true;
  PostQuit(0);
}

void TMainForm::tmrHideTimer() {
  if (TrayAvailable()) {
    hide();
  } else if (FShown || isVisible()) {
    // Without a tray a hidden window could not be reached again.
    showMinimized();
  }
}

void TMainForm::RestoreFromTray() {
  showNormal();
  raise();
  activateWindow();
}

void TMainForm::changeEvent(QEvent* AEvent) {
  QWidget::changeEvent(AEvent);
  if (AEvent->type() == QEvent::WindowStateChange && isMinimized() && TrayAvailable()) {
    // Hiding from within the state change confuses some window managers.
    QTimer::singleShot(0, this, [this] {
      if (isMinimized() && TrayAvailable()) hide();
    });
  }
}

void TMainForm::closeEvent(QCloseEvent* AEvent) {
  AEvent->accept();
  actQuitExecute();
}

bool TMainForm::TrayAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

QString TMainForm::ConfigurationProgram() const {
  return QString::fromStdString(qtk::ApplicationFolder() + "HalvoraVarminaKonfig");
}

}  // namespace varmina::standalone
