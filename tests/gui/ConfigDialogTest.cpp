// The configuration dialog: its window, the folders it opens with, what OK
// writes into halvora.conf and what every other way out leaves alone.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <filesystem>
#include <functional>

#include "GuiSupport.h"
#include "HVVarminaConfig.MainForm.h"

using namespace halvora::test;
namespace fs = std::filesystem;

namespace {

// Routes every message the form reports through ShowException into FErrors, in order, so a test
// can count the errors and read their text.
class TTestForm : public varmina::config::TMainForm {
 public:
  std::vector<std::string> FErrors;

 protected:
  void ShowException(const std::exception& AException) override { FErrors.push_back(AException.what()); }
};

// Lays the label's text out in its own font inside a box as wide as the label and 10000 pixels
// tall, wrapped only when the label wraps, and checks that the result fits the label's real width
// and height; if each line took 17 pixels, three lines (51) would fit a 57-pixel label and four
// (68) would not.
bool TextFits(const QLabel& ALabel) {
  const QFontMetrics metrics(ALabel.font());
  const QRect needed = metrics.boundingRect(QRect(0, 0, ALabel.width(), 10000),
                                            ALabel.wordWrap() ? Qt::TextWordWrap : 0, ALabel.text());
  return needed.width() <= ALabel.width() && needed.height() <= ALabel.height();
}

}  // namespace

TEST(ConfigDialog, WindowAsDesignedWithItsTabOrder) {
  TAddOnFolder folder;
  TTestForm form;
  EXPECT_EQ(form.windowTitle(), "Halvora Varmina konfiguration");
  // The message gives the size at 1.5 times the scale: 517 × 1.5 = 775.5 and 315 × 1.5 = 472.5,
  // rounded up to 776 × 473.
  EXPECT_EQ(form.size(), QSize(517, 315)) << "776 x 473 at 144 dpi";
  // Equal minimum and maximum sizes mean the user cannot resize the window.
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  EXPECT_TRUE(form.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(form.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint));

  EXPECT_EQ(form.cxLabel1->text().toStdString(),
            "Ange sökvägen till nedladdningsmappen. Förslaget nedan är förmodligen korrekt, men det kan skilja. "
            "Om du är osäker, kontakta IT eller Halvora Support för hjälp.");
  EXPECT_EQ(form.cxLabel1->geometry(), QRect(24, 32, 441, 57));
  EXPECT_EQ(form.cxLabel2->text(), "Nedladdningsmapp");
  EXPECT_EQ(form.cxLabel2->pos(), QPoint(24, 88));
  EXPECT_EQ(form.edDownloadFolder->geometry().topLeft(), QPoint(24, 112));
  EXPECT_EQ(form.edDownloadFolder->width(), 441);
  EXPECT_EQ(form.cxLabel3->text(), "Halvoramapp");
  EXPECT_EQ(form.cxLabel3->pos(), QPoint(24, 144));
  EXPECT_EQ(form.edBookFolder->geometry().topLeft(), QPoint(24, 168));
  EXPECT_EQ(form.btnOk->text(), "OK");
  EXPECT_EQ(form.btnOk->geometry(), QRect(24, 243, 75, 25));
  EXPECT_TRUE(form.btnOk->isDefault());
  EXPECT_EQ(form.btnCancel->text(), "Avbryt");
  EXPECT_EQ(form.btnCancel->geometry(), QRect(105, 243, 75, 25));
  for (const QLabel* label : {form.cxLabel1, form.cxLabel2, form.cxLabel3})
    EXPECT_TRUE(TextFits(*label)) << label->text().toStdString() << " is cut off";
  // Nothing overlaps the next row.
  EXPECT_LE(form.edDownloadFolder->geometry().bottom(), form.cxLabel3->geometry().top());
  EXPECT_LE(form.edBookFolder->geometry().bottom(), form.btnOk->geometry().top());

  // Walks the focus chain from the download box's edit round to that edit again, keeping only
  // widgets that accept Tab, so labels drop out; the expected order puts the book folder last,
  // after Avbryt.
  std::vector<QWidget*> order;
  QWidget* w = form.edDownloadFolder->Edit();
  do {
    if (w->focusPolicy() & Qt::TabFocus) order.push_back(w);
    w = w->nextInFocusChain();
  } while (w != form.edDownloadFolder->Edit());
  EXPECT_EQ(order, (std::vector<QWidget*>{form.edDownloadFolder->Edit(), form.btnOk, form.btnCancel,
                                          form.edBookFolder->Edit()}));
  EXPECT_FALSE(form.edDownloadFolder->Edit()->isReadOnly()) << "the user may type any text";
  // isVisibleTo checks the browse button against the form, not the screen, so the check holds
  // while the form is not shown.
  EXPECT_TRUE(form.edDownloadFolder->BrowseButton()->isVisibleTo(&form));
}

TEST(ConfigDialog, OpensWithTheFoldersTheAddOnUses) {
  TAddOnFolder folder;
  {
    TTestForm form;
    // With no halvora.conf, the defaults come from TAddOnFolder's home and from drive c under its
    // drive root.
    EXPECT_EQ(form.edDownloadFolder->Text().toStdString(), folder / "home/Downloads");
    EXPECT_EQ(form.edBookFolder->Text().toStdString(), folder / "drives/c/KVBBooks");
  }
  // The download folder is used as written, while the Windows path D:\Böcker (JSON-escaped here)
  // appears under the drive root as drives/d/Böcker.
  WriteFileBytes(folder.Config(), R"({"Paths": {"Download Folder": "/srv/Hämtade", "Books Folder": "D:\\Böcker"}})");
  TTestForm form;
  EXPECT_EQ(form.edDownloadFolder->Text().toStdString(), "/srv/Hämtade");
  EXPECT_EQ(form.edBookFolder->Text().toStdString(), folder / "drives/d/Böcker");
}

TEST(ConfigDialog, OkAndEnterWriteTheBoxesAndCloseTheWindow) {
  // Each pass gets its own folder, file and form, so one way out cannot leave anything behind for
  // the other.
  for (const bool enter : {false, true}) {
    SCOPED_TRACE(enter ? "Enter" : "OK");
    TAddOnFolder folder;
    // A section the dialog does not edit; the expected file shows it kept, with Paths added after
    // it, two-space indentation, CRLF line ends and the emptied book folder written as an empty
    // string.
    WriteFileBytes(folder.Config(), R"({"halvora": {"Library Name": "Lund"}})");
    TTestForm form;
    QSignalSpy finished(&form, &QDialog::finished);
    form.show();
    form.edDownloadFolder->SetText(QStringLiteral("/home/åsa/Hämtade"));
    form.edBookFolder->SetText(QStringLiteral(""));
    if (enter) {
      // Return in an edit box reaches the form's default button, OK.
      QTest::keyClick(form.edBookFolder->Edit(), Qt::Key_Return);
    } else {
      form.btnOk->click();
    }
    EXPECT_TRUE(form.FErrors.empty());
    EXPECT_EQ(ReadFileBytes(folder.Config()), WithCrLf(R"({
  "halvora": {
    "Library Name": "Lund"
  },
  "Paths": {
    "Download Folder": "/home/åsa/Hämtade",
    "Books Folder": ""
  }
}
)"));
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(finished.count(), 1) << "the program ends with its window";
  }
}

TEST(ConfigDialog, EveryOtherWayOutLeavesTheFileAsItWasByteForByte) {
  // Three ways to leave the window without OK, each a name for the trace and an action on the
  // form.
  const std::pair<const char*, std::function<void(TTestForm&)>> ways[] = {
      {"Escape", [](TTestForm& AForm) { QTest::keyClick(AForm.edDownloadFolder->Edit(), Qt::Key_Escape); }},
      {"close box", [](TTestForm& AForm) { AForm.close(); }},
      {"Avbryt", [](TTestForm& AForm) { AForm.btnCancel->click(); }},
  };
  // Odd spacing, a tab, an empty array and no final newline make any rewrite of the file show up
  // in the byte-for-byte comparison.
  const std::string before = "{ \"Paths\" : {\"Books Folder\":\"C:\\\\KVBBooks\"},\n\t\"x\": [ ] }";
  for (const auto& [name, leave] : ways) {
    SCOPED_TRACE(name);
    TAddOnFolder folder;
    WriteFileBytes(folder.Config(), before);
    TTestForm form;
    QSignalSpy finished(&form, &QDialog::finished);
    form.show();
    // The edit is changed first, so leaving without a write can be told apart from writing
    // unchanged values.
    form.edDownloadFolder->SetText(QStringLiteral("/changed"));
    leave(form);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(ReadFileBytes(folder.Config()), before);
  }
}

TEST(ConfigDialog, AnErrorShowsItsMessageAndKeepsTheWindowWithTheUsersInput) {
  TAddOnFolder folder;
  TTestForm form;
  form.show();
  // The file turns bad after the window opened.
  WriteFileBytes(folder.Config(), "{\"Paths\": ");
  form.edDownloadFolder->SetText(QStringLiteral("/mine"));
  form.btnOk->click();
  ASSERT_EQ(form.FErrors.size(), 1u);
  EXPECT_NE(form.FErrors[0].find("parse error"), std::string::npos) << form.FErrors[0];
  // After the error the window stays open, the typed text is kept and the broken file is
  // untouched.
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.edDownloadFolder->Text(), "/mine");
  EXPECT_EQ(ReadFileBytes(folder.Config()), "{\"Paths\": ");

  // Mended, OK goes through.
  fs::remove(folder.Config());
  form.btnOk->click();
  // The count stays at one: the second click reports nothing new and writes a fresh file.
  EXPECT_EQ(form.FErrors.size(), 1u);
  EXPECT_FALSE(form.isVisible());
  EXPECT_NE(ReadFileBytes(folder.Config()).find("\"Download Folder\": \"/mine\""), std::string::npos);
}
