// TMainForm: the window of the tray program HalvoraVarminaKlient. It shows a
// splash picture for a moment and then lives as a tray icon whose menu opens
// the configuration program or quits; meanwhile it runs the download mover.
//
// The window: "Halvora Varmina", 320 x 550, fixed, centred. The program is
// meant to sit in the tray, so tmrHide puts the window back there every
// HideIntervalMilliSecs, as long as the program runs: a window that the user
// brings back (a double click on the tray icon) goes again at the next tick,
// and minimising hides it at once. Where the desktop shows no tray icons, the
// window is minimised instead of hidden, so that the task bar can still reach
// it. Closing the window quits, as "Avsluta" does.
//
// The window, its timer and its tray icon belong to the main thread. The
// mover has a thread of its own, and the logger is the only thing the two
// share.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>

#include "VarminaDownloadThreadUnit.h"

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace varmina::standalone {

class TMainForm : public QWidget {
 public:
  static constexpr int HideIntervalMilliSecs = 5000;

  // Builds the window and its components and starts tmrHide; shows nothing
  // and starts nothing else.
  explicit TMainForm(QWidget* AParent = nullptr);
  // Stops the mover (see StopVarminaThread).
  ~TMainForm() override;

  // The start, once the window exists: the application's title "Halvora
  // Varmina Klient"; the "FILE" log target Logs/Halvora-varmina.txt beside
  // the program; then, when another process runs under this program's file
  // name, the line "Halvora Varmina Klient körs redan" and a queued quit
  // with exit code 0, showing nothing. Otherwise the start-at-logon entry,
  // the mover, and the window with its tray icon. Raises what
  // SetAppToStartWithWindows raises; no mover has started then.
  void AfterConstruction();

  // "Konfiguration": starts HalvoraVarminaKonfig from the program's folder
  // and returns at once; a failure to start it is not reported.
  void actConfigurationExecute();
  // "Avsluta": stops the mover, waiting at most 5 seconds, and posts the
  // quit with exit code 0.
  void actQuitExecute();
  // The tick of tmrHide: to the tray, or minimised where there is no tray.
  void tmrHideTimer();

  // Asks the mover to stop and waits at most 5 seconds for it; does nothing
  // when there is none or it has ended. True when no mover runs afterwards.
  bool StopVarminaThread();
  const std::shared_ptr<TVarminaDownloadThread>& VarminaThread() const { return FVarminaThread; }

  // The components, under the names the window's design gives them.
  QLabel* cxImage1;
  QLabel* cxLabel1;
  QLabel* cxLabel2;
  QTimer* tmrHide;
  QSystemTrayIcon* TrayIcon;
  QAction* actConfiguration;
  QAction* actQuit;
  QMenu* popTray;

 protected:
  void changeEvent(QEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;

  // Creates and starts the mover; a failure is logged as "ServiceStart" and
  // the program goes on without one.
  void StartVarminaThread();
  // Whether the desktop shows tray icons now.
  virtual bool TrayAvailable() const;
  // The configuration program that "Konfiguration" starts.
  virtual QString ConfigurationProgram() const;

 private:
  void RestoreFromTray();

  std::shared_ptr<TVarminaDownloadThread> FVarminaThread;
  bool FQuitPosted = false;
  bool FShown = false;  // shown by the start, so never to be lost
};

}  // namespace varmina::standalone
