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
#include <optional>

#include "GuiSupport.h"
#include "HVVarminaConfig.MainForm.h"

using namespace halvora::test;
using varmina::config::WritePathsToConfig;
namespace fs = std::filesystem;

namespace {

class TTestForm : public varmina::config::TMainForm {
 public:
  std::vector<std::string> FErrors;

 protected:
  void ShowException(const std::exception& AException) override { FErrors.push_back(AException.what()); }
};

// AText with every line ending in CR LF.
std::string Crlf(const std::string& AText) {
  std::string out;
  for (const char c : AText) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

bool TextFits(const QLabel& ALabel) {
  const QFontMetrics metrics(ALabel.font());
  const QRect needed = metrics.boundingRect(QRect(0, 0, ALabel.width(), 10000),
                                            ALabel.wordWrap() ? Qt::TextWordWrap : 0, ALabel.text());
  return needed.width() <= ALabel.width() && needed.height() <= ALabel.height();
}

const char* const EverySection = R"({
  "halvora": {"Library Name": "Malmö stadsbibliotek", "Department Name": "Talbok", "UseUTF8": true},
  "Paths": {"Image File Folder": "C:\\Halvora\\Images", "Books Folder": "C:\\KVBBooks", "Movies Folder": "C:\\KVBMovies"},
  "Sources": {"S1": {"Active": true, "Type": "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}", "Check Interval": 30}},
  "Producers": {"P1": {"Active": false, "Type": "{33F6D750-AF51-4126-A5AB-F17EF52ECB15}", "Work Folder": "C:\\Work", "Copies": [1, 2.5, null]}},
  "Processes": {}
})";

}  // namespace

TEST(ConfigDialog, WindowAsDesignedWithItsTabOrder) {
  TAddOnFolder folder;
  TTestForm form;
  EXPECT_EQ(form.windowTitle(), "Halvora Varmina konfiguration");
  EXPECT_EQ(form.size(), QSize(517, 315)) << "776 x 473 at 144 dpi";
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

  std::vector<QWidget*> order;
  QWidget* w = form.edDownloadFolder->Edit();
  do {
    if (w->focusPolicy() & Qt::TabFocus) order.push_back(w);
    w = w->nextInFocusChain();
  } while (w != form.edDownloadFolder->Edit());
  EXPECT_EQ(order, (std::vector<QWidget*>{form.edDownloadFolder->Edit(), form.btnOk, form.btnCancel,
                                          form.edBookFolder->Edit()}));
  EXPECT_FALSE(form.edDownloadFolder->Edit()->isReadOnly()) << "the user may type any text";
  EXPECT_TRUE(form.edDownloadFolder->BrowseButton()->isVisibleTo(&form));
}

TEST(ConfigDialog, OpensWithTheFoldersTheAddOnUses) {
  TAddOnFolder folder;
  {
    TTestForm form;
    EXPECT_EQ(form.edDownloadFolder->Text().toStdString(), folder / "home/Downloads");
    EXPECT_EQ(form.edBookFolder->Text().toStdString(), folder / "drives/c/KVBBooks");
  }
  WriteFileBytes(folder.Config(), R"({"Paths": {"Download Folder": "/srv/Hämtade", "Books Folder": "D:\\Böcker"}})");
  TTestForm form;
  EXPECT_EQ(form.edDownloadFolder->Text().toStdString(), "/srv/Hämtade");
  EXPECT_EQ(form.edBookFolder->Text().toStdString(), folder / "drives/d/Böcker");
}

TEST(ConfigFile, TheTwoFoldersAreWrittenAndEverythingElseKeptInOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file
    std::string download, books;
    std::string after;                  // LF here; the file has CR LF
  };
  const Case cases[] = {
      {"every section", EverySection, "/home/bo/Hämtade filer", "/srv/KVB Böcker", R"({
  "halvora": {
    "Library Name": "Malmö stadsbibliotek",
    "Department Name": "Talbok",
    "UseUTF8": true
  },
  "Paths": {
    "Image File Folder": "C:\\Halvora\\Images",
    "Books Folder": "/srv/KVB Böcker",
    "Movies Folder": "C:\\KVBMovies",
    "Download Folder": "/home/bo/Hämtade filer"
  },
  "Sources": {
    "S1": {
      "Active": true,
      "Type": "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}",
      "Check Interval": 30
    }
  },
  "Producers": {
    "P1": {
      "Active": false,
      "Type": "{33F6D750-AF51-4126-A5AB-F17EF52ECB15}",
      "Work Folder": "C:\\Work",
      "Copies": [
        1,
        2.5,
        null
      ]
    }
  },
  "Processes": {}
}
)"},
      {"no Paths", R"({"halvora": {"Library Name": "Lund"}})", "/in", "/out", R"({
  "halvora": {
    "Library Name": "Lund"
  },
  "Paths": {
    "Download Folder": "/in",
    "Books Folder": "/out"
  }
}
)"},
      {"Paths null", R"({"Paths": null, "x": 1})", "/in", "/out", R"({
  "Paths": {
    "Download Folder": "/in",
    "Books Folder": "/out"
  },
  "x": 1
}
)"},
      {"no file", std::nullopt, "/in", "/out", R"({
  "Paths": {
    "Download Folder": "/in",
    "Books Folder": "/out"
  }
}
)"},
      {"empty boxes", R"({"Paths": {"Books Folder": "C:\\KVBBooks", "Download Folder": "/in"}})", "", "", R"({
  "Paths": {
    "Books Folder": "",
    "Download Folder": ""
  }
}
)"},
      {"Windows-1252 file", "{\"halvora\": {\"Library Name\": \"Malm\xF6 \xE5\xE4\"}}", "/åäö", "/ÅÄÖ", R"({
  "halvora": {
    "Library Name": "Malmö åä"
  },
  "Paths": {
    "Download Folder": "/åäö",
    "Books Folder": "/ÅÄÖ"
  }
}
)"},
      {"UTF-8 file with a mark", "\xEF\xBB\xBF{\"a\": \"ö\"}", "/in", "/out", R"({
  "a": "ö",
  "Paths": {
    "Download Folder": "/in",
    "Books Folder": "/out"
  }
}
)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTempFolder tmp;
    const fs::path file = tmp.Path() / "program folder/halvora.conf";
    if (c.before) WriteFileBytes(file, *c.before);
    WritePathsToConfig(file.string(), c.download, c.books);
    EXPECT_EQ(ReadFileBytes(file), Crlf(c.after)) << "UTF-8 without a mark, CR LF";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"halvora.conf"}) << "no temporary file left";
  }
}

TEST(ConfigFile, AFileSharedThroughASymbolicLinkStaysShared) {
  TTempFolder tmp;
  WriteFileBytes(tmp.Path() / "etc/halvora.conf", R"({"a": 1})");
  fs::create_directories(tmp.Path() / "program");
  fs::create_symlink("../etc/halvora.conf", tmp.Path() / "program/halvora.conf");
  WritePathsToConfig((tmp.Path() / "program/halvora.conf").string(), "/in", "/out");
  EXPECT_TRUE(fs::is_symlink(tmp.Path() / "program/halvora.conf"));
  EXPECT_NE(ReadFileBytes(tmp.Path() / "etc/halvora.conf").find("\"Books Folder\": \"/out\""), std::string::npos);
}

TEST(ConfigFile, AFileThatCannotBeReadOrWrittenRaisesAndStaysAsItWas) {
  const struct {
    const char* name;
    const char* before;
  } unreadable[] = {
      {"not JSON", R"({"Paths": {"Books Folder": )"},
      {"no object", R"(["Paths"])"},
      {"Paths no object", R"({"Paths": "C:\\Books"})"},
  };
  for (const auto& c : unreadable) {
    SCOPED_TRACE(c.name);
    TTempFolder tmp;
    WriteFileBytes(tmp.Path() / "halvora.conf", c.before);
    EXPECT_ANY_THROW(WritePathsToConfig(tmp / "halvora.conf", "/in", "/out"));
    EXPECT_EQ(ReadFileBytes(tmp.Path() / "halvora.conf"), c.before);
  }
  TTempFolder tmp;
  WriteFileBytes(tmp.Path() / "not-a-folder", "");
  EXPECT_THROW(WritePathsToConfig(tmp / "not-a-folder/halvora.conf", "/in", "/out"), std::system_error);
}

TEST(ConfigDialog, OkAndEnterWriteTheBoxesAndCloseTheWindow) {
  for (const bool enter : {false, true}) {
    SCOPED_TRACE(enter ? "Enter" : "OK");
    TAddOnFolder folder;
    WriteFileBytes(folder.Config(), R"({"halvora": {"Library Name": "Lund"}})");
    TTestForm form;
    QSignalSpy finished(&form, &QDialog::finished);
    form.show();
    form.edDownloadFolder->SetText(QStringLiteral("/home/åsa/Hämtade"));
    form.edBookFolder->SetText(QStringLiteral(""));
    if (enter) {
      QTest::keyClick(form.edBookFolder->Edit(), Qt::Key_Return);
    } else {
      form.btnOk->click();
    }
    EXPECT_TRUE(form.FErrors.empty());
    EXPECT_EQ(ReadFileBytes(folder.Config()), Crlf(R"({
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
  const std::pair<const char*, std::function<void(TTestForm&)>> ways[] = {
      {"Escape", [](TTestForm& AForm) { QTest::keyClick(AForm.edDownloadFolder->Edit(), Qt::Key_Escape); }},
      {"close box", [](TTestForm& AForm) { AForm.close(); }},
      {"Avbryt", [](TTestForm& AForm) { AForm.btnCancel->click(); }},
  };
  const std::string before = "{ \"Paths\" : {\"Books Folder\":\"C:\\\\KVBBooks\"},\n\t\"x\": [ ] }";
  for (const auto& [name, leave] : ways) {
    SCOPED_TRACE(name);
    TAddOnFolder folder;
    WriteFileBytes(folder.Config(), before);
    TTestForm form;
    QSignalSpy finished(&form, &QDialog::finished);
    form.show();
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
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.edDownloadFolder->Text(), "/mine");
  EXPECT_EQ(ReadFileBytes(folder.Config()), "{\"Paths\": ");

  // Mended, OK goes through.
  fs::remove(folder.Config());
  form.btnOk->click();
  EXPECT_EQ(form.FErrors.size(), 1u);
  EXPECT_FALSE(form.isVisible());
  EXPECT_NE(ReadFileBytes(folder.Config()).find("\"Download Folder\": \"/mine\""), std::string::npos);
}
