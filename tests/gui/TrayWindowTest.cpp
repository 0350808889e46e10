// The tray program's window in process: its components, the hide timer and
// the tray, the start of the configuration program, and quitting.
#include <gtest/gtest.h>

#include <QAction>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <filesystem>

#include "GuiSupport.h"
#include "HVVarminaStandAlone.MainFormUnit.h"

using namespace halvora::test;
namespace fs = std::filesystem;

namespace {

// Lets a test decide whether a tray exists and which program Konfiguration starts, and makes
// StartVarminaThread callable; by default there is a tray and the program name is empty.
class TTestForm : public varmina::standalone::TMainForm {
 public:
  using TMainForm::StartVarminaThread;
  bool FTray = true;
  QString FProgram;

 protected:
  bool TrayAvailable() const override { return FTray; }
  QString ConfigurationProgram() const override { return FProgram; }
};

// Whether AText set in ALabel's font fits its rectangle, wrapped as it wraps.
bool TextFits(const QLabel& ALabel) {
  const QFontMetrics metrics(ALabel.font());
  const int flags = ALabel.wordWrap() ? Qt::TextWordWrap : 0;
  // The 10000-pixel height leaves room for every wrapped line, so the measured height is that of
  // the whole text.
  const QRect needed = metrics.boundingRect(QRect(0, 0, ALabel.width(), 10000), flags, ALabel.text());
  return needed.width() <= ALabel.width() && needed.height() <= ALabel.height();
}

}  // namespace

TEST(TrayWindow, ComponentsAsDesignedAndNothingShownBeforeTheStart) {
  TTestForm form;
  EXPECT_EQ(form.windowTitle(), "Halvora Varmina");
  EXPECT_EQ(form.size(), QSize(320, 550));
  EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "fixed size";
  EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
  // Construction alone shows nothing, neither the window nor the tray icon.
  EXPECT_FALSE(form.isVisible());

  EXPECT_EQ(form.cxImage1->geometry(), QRect(0, 0, 320, 550));
  EXPECT_FALSE(form.cxImage1->pixmap().isNull());

  EXPECT_EQ(form.cxLabel1->text(), "Halvora Varmina");
  EXPECT_EQ(form.cxLabel1->pos(), QPoint(16, 31));
  EXPECT_EQ(form.cxLabel1->font().pixelSize(), 17);
  EXPECT_EQ(form.cxLabel2->text(), "Fix för Varminanedladdning");
  EXPECT_EQ(form.cxLabel2->geometry(), QRect(16, 54, 151, 42));
  EXPECT_EQ(form.cxLabel2->font().pixelSize(), 12);
  for (const QLabel* label : {form.cxLabel1, form.cxLabel2}) {
    EXPECT_TRUE(TextFits(*label)) << label->text().toStdString() << " is cut off";
    EXPECT_TRUE(form.rect().contains(label->geometry())) << label->text().toStdString();
    EXPECT_FALSE(label->autoFillBackground()) << "transparent over the picture";
  }

  EXPECT_EQ(form.TrayIcon->toolTip(), "Halvora Varmina Klient");
  EXPECT_FALSE(form.TrayIcon->icon().isNull());
  EXPECT_FALSE(form.TrayIcon->isVisible());
  ASSERT_EQ(form.TrayIcon->contextMenu(), form.popTray);
  const auto items = form.popTray->actions();
  // Exactly three menu items: Konfiguration, a separator and Avsluta.
  ASSERT_EQ(items.size(), 3);
  EXPECT_EQ(items[0], form.actConfiguration);
  EXPECT_EQ(items[0]->text(), "Konfiguration");
  EXPECT_TRUE(items[1]->isSeparator());
  EXPECT_EQ(items[2], form.actQuit);
  EXPECT_EQ(items[2]->text(), "Avsluta");

  // A repeating 5000 ms timer, so a window restored from the tray is hidden again at a later tick.
  EXPECT_EQ(form.tmrHide->interval(), 5000);
  EXPECT_TRUE(form.tmrHide->isActive()) << "enabled from the start";
  EXPECT_FALSE(form.tmrHide->isSingleShot());
}

TEST(TrayWindow, TheTickHidesToTheTrayAndARestoredWindowGoesAgain) {
  TTestForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // The timer's slot is called directly, so the test does not wait five seconds.
  form.tmrHideTimer();
  EXPECT_FALSE(form.isVisible());

  // Both a double click and a single click on the icon bring the window back, not minimised.
  for (const auto reason : {QSystemTrayIcon::DoubleClick, QSystemTrayIcon::Trigger}) {
    emit form.TrayIcon->activated(reason);
    EXPECT_TRUE(form.isVisible()) << reason;
    EXPECT_FALSE(form.isMinimized());
    form.tmrHideTimer();
    EXPECT_FALSE(form.isVisible()) << "hidden again at the next tick";
  }
  emit form.TrayIcon->activated(QSystemTrayIcon::Context);
  EXPECT_FALSE(form.isVisible()) << "the menu alone restores nothing";

  // Minimising hides the window and its task-bar button.
  form.show();
  form.setWindowState(Qt::WindowMinimized);
  // The hide after minimising comes through queued events, so the test runs the loop until it
  // happens.
  EXPECT_TRUE(ProcessEventsUntil([&] { return !form.isVisible(); }));
}

TEST(TrayWindow, WithoutATrayTheWindowIsMinimisedAndStaysReachable) {
  TTestForm form;
  form.FTray = false;
  // A window that was never shown stays hidden; with no tray, the tick only minimises a visible
  // window.
  form.tmrHideTimer();
  EXPECT_FALSE(form.isVisible()) << "a window never shown stays so";

  form.show();
  // With no tray, the tick minimises a shown window instead of hiding it.
  form.tmrHideTimer();
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.isMinimized());
  form.showNormal();
  form.setWindowState(Qt::WindowMinimized);
  // The point is that nothing hides the window. A hide would come as a call
  // queued when the window saw itself minimised; a call queued after it has
  // run once every earlier one has.
  bool settled = false;
  QTimer::singleShot(0, &form, [&] { settled = true; });
  ASSERT_TRUE(ProcessEventsUntil([&] { return settled; }));
  EXPECT_TRUE(form.isMinimized());
  EXPECT_TRUE(form.isVisible()) << "minimising does not hide where no tray shows it";
}

TEST(TrayWindow, KonfigurationStartsTheProgramEveryTimeWithoutWaitingForIt) {
  TTempFolder tmp;
  const fs::path program = tmp.Path() / "HalvoraVarminaKonfig";
  // Each start leaves a mark, runs until the test lets it go, and leaves a
  // mark as its last act. The program is started detached, so the test
  // cannot wait for it; it waits for the marks before the folder goes.
  WriteFileBytes(program,
                 "#!/bin/sh\n"
                 "d=$(dirname \"$0\")\n"
                 "touch \"$d/started.$$\"\n"
                 "i=0\n"
                 "while [ ! -e \"$d/release\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
                 "touch \"$d/ended.$$\"\n");
  // owner_all gives the owner execute permission, without which the script could not start.
  fs::permissions(program, fs::perms::owner_all);
  TTestForm form;
  form.FProgram = QString::fromStdString(program.string());
  // Counts files in the folder whose names begin with APrefix; each script run adds its process
  // number, so two runs make, for example, started.4101 and started.4102, a count of 2.
  const auto marks = [&](const std::string& APrefix) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(tmp.Path()))
      n += entry.path().filename().string().starts_with(APrefix) ? 1 : 0;
    return n;
  };

  form.actConfiguration->trigger();
  // The second trigger comes while the first script still loops, so two started marks show that
  // neither start waited for the other.
  form.actConfiguration->trigger();
  EXPECT_TRUE(ProcessEventsUntil([&] { return marks("started.") == 2; }, 10000)) << "two configuration windows";
  // The release file ends every script's loop; without it each loop stops after 600 rounds of 0.05
  // s, 30 s at most.
  WriteFileBytes(tmp.Path() / "release", "");
  // All scripts must have ended before the temporary folder is removed with the test.
  EXPECT_TRUE(ProcessEventsUntil([&] { return marks("ended.") == marks("started."); }, 10000));

  form.FProgram = QString::fromStdString((tmp.Path() / "missing").string());
  form.actConfiguration->trigger();  // not reported, nothing happens
}

TEST(TrayWindow, AvslutaStopsTheMoverAndEndsTheLoopWithExitCodeZero) {
  TAddOnFolder folder;
  fs::create_directories(folder.Path() / "download");
  fs::create_directories(folder.Path() / "books");
  WriteFileBytes(folder.Config(), "{\"Paths\": {\"Download Folder\": \"" + (folder / "download") +
                                      "\", \"Books Folder\": \"" + (folder / "books") + "\"}}");
  WriteFileBytes(folder.Path() / "download/A.iso", "image");
  // A book and its RMF in the download folder; the RMF appearing in the books folder shows the
  // mover has handled them.
  WriteFileBytes(folder.Path() / "download/A.rmf", "[DDP]\n");

  TTestForm form;
  form.StartVarminaThread();
  ASSERT_TRUE(form.VarminaThread());
  EXPECT_TRUE(ProcessEventsUntil([&] { return fs::exists(folder.Path() / "books/A.rmf"); }, 10000))
      << "the window's mover delivers the book";
  // Avsluta runs from inside the loop; the loop's result of 0 shows that the program quit and that
  // the watchdog, which gives -1, did not fire.
  EXPECT_EQ(ExecWith([&] { form.actQuit->trigger(); }), 0);
  // By the time the loop has returned, the mover's thread has finished.
  EXPECT_TRUE(form.VarminaThread()->Finished());
}

TEST(TrayWindow, TheCloseBoxQuitsAsAvslutaDoes) {
  TTestForm form;
  form.show();
  // Closing the window from within the loop ends the loop with exit code 0, as Avsluta does.
  EXPECT_EQ(ExecWith([&] { form.close(); }), 0);
  EXPECT_FALSE(form.isVisible());
}
