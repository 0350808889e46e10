// The configuration dialog's window. It reads and writes halvora.conf only
// through the folder configuration (HVVarmina.Common.h).
#include "HVVarminaConfig.MainForm.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include "HVVarmina.Common.h"
#include "HVVarmina.Pictures.h"

namespace varmina::config {
namespace {

// The window's design gives its measures at 144 dots per inch; Qt's logical
// pixels are at 96.
int Px(int A144) { return qRound(A144 * 96.0 / 144.0); }

}  // namespace

// The line stretches (factor 1) and the browse button keeps its own width, with no margins, so the
// box lines up with the labels above it.
TFolderBox::TFolderBox(QWidget* AParent) : QWidget(AParent), FEdit(new QLineEdit(this)), FBrowse(new QToolButton(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(FEdit, 1);
  layout->addWidget(FBrowse);
  FBrowse->setText(QStringLiteral("…"));
  FBrowse->setToolTip(QStringLiteral("Välj mapp"));
  // Like the drop-down button of a combo box, the button is no tab stop;
  // Alt+Down or F4 in the line opens the same choice.
  FBrowse->setFocusPolicy(Qt::NoFocus);
  connect(FBrowse, &QToolButton::clicked, this, [this] { Browse(); });
  auto* open = new QAction(this);
  open->setShortcuts({QKeySequence(Qt::ALT | Qt::Key_Down), QKeySequence(Qt::Key_F4)});
  // WidgetShortcut means Alt+Down and F4 fire only while the line itself has focus, not anywhere
  // in the dialog.
  open->setShortcutContext(Qt::WidgetShortcut);
  connect(open, &QAction::triggered, this, [this] { Browse(); });
  FEdit->addAction(open);
  // Focus given to the box goes on to the line, so the dialog's tab order and initial focus can
  // name the box's Edit().
  setFocusProxy(FEdit);
}

QString TFolderBox::Text() const { return FEdit->text(); }

void TFolderBox::SetText(const QString& AText) { FEdit->setText(AText); }

void TFolderBox::Browse() {
  const QString current = Text();
  // The dialog opens in the typed folder only when it is absolute and exists; a relative
  // "Downloads" starts in the home folder even if it exists relative to the working directory.
  const QString start = QDir(current).exists() && QDir::isAbsolutePath(current) ? current : QDir::homePath();
  const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Välj mapp"), start);
  // An empty result means the user cancelled, so the typed text stays untouched.
  if (!chosen.isEmpty()) SetText(QDir(chosen).absolutePath());
}

TMainForm::TMainForm(QWidget* AParent)
    : QDialog(AParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint) {
  setWindowTitle(QStringLiteral("Halvora Varmina konfiguration"));
  setWindowIcon(ApplicationIcon());
  QFont font(QStringLiteral("Segoe UI"));
  // Px(18) gives 12 logical pixels, and the window below becomes Px(776) x Px(473) = 517 x 315.
  font.setPixelSize(Px(18));
  setFont(font);
  setFixedSize(Px(776), Px(473));
  setSizeGripEnabled(false);
  // Centred on the primary screen's free area; without a screen the window stays where Qt puts it.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));

  cxLabel1 = new QLabel(QStringLiteral("Ange sökvägen till nedladdningsmappen. Förslaget nedan är förmodligen korrekt, men "
                                       "det kan skilja. Om du är osäker, kontakta IT eller Halvora Support för hjälp."),
                        this);
  cxLabel1->setObjectName(QStringLiteral("cxLabel1"));
  cxLabel1->setGeometry(Px(36), Px(48), Px(662), Px(86));
  cxLabel1->setWordWrap(true);
  cxLabel1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  cxLabel2 = new QLabel(QStringLiteral("Nedladdningsmapp"), this);
  cxLabel2->setObjectName(QStringLiteral("cxLabel2"));
  cxLabel2->move(Px(36), Px(132));
  cxLabel2->adjustSize();

  edDownloadFolder = new TFolderBox(this);
  edDownloadFolder->setObjectName(QStringLiteral("edDownloadFolder"));
  // The design gives no height for the box, so its own size hint sets it.
  edDownloadFolder->setGeometry(Px(36), Px(168), Px(662), edDownloadFolder->sizeHint().height());

  cxLabel3 = new QLabel(QStringLiteral("Halvoramapp"), this);
  cxLabel3->setObjectName(QStringLiteral("cxLabel3"));
  cxLabel3->move(Px(36), Px(216));
  cxLabel3->adjustSize();

  edBookFolder = new TFolderBox(this);
  edBookFolder->setObjectName(QStringLiteral("edBookFolder"));
  edBookFolder->setGeometry(Px(36), Px(252), Px(662), edBookFolder->sizeHint().height());

  btnOk = new QPushButton(QStringLiteral("OK"), this);
  btnOk->setObjectName(QStringLiteral("btnOk"));
  btnOk->setGeometry(Px(36), Px(364), Px(113), Px(37));
  btnOk->setDefault(true);
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });

  btnCancel = new QPushButton(QStringLiteral("Avbryt"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnCancel->setGeometry(Px(158), Px(364), Px(112), Px(37));
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });

  // Tab goes from the download line to OK, Cancel, then the books line; the browse buttons take no
  // focus and are skipped.
  setTabOrder(edDownloadFolder->Edit(), btnOk);
  setTabOrder(btnOk, btnCancel);
  setTabOrder(btnCancel, edBookFolder->Edit());
  edDownloadFolder->Edit()->setFocus();

  // Runs last, so both boxes exist before LoadFolders fills them.
  FormCreate();
}

void TMainForm::FormCreate() { LoadFolders(); }

// accept() runs only after a save that raised nothing; the dialog's finished signal then ends the
// program's event loop.
void TMainForm::btnOkClick() {
  try {
    SaveConfig();
  } catch (const std::exception& e) {
    ShowException(e);
    return;
  }
  accept();
}

void TMainForm::btnCancelClick() { reject(); }

// The sender is ignored; reloading overwrites whatever the user typed in both boxes.
void TMainForm::cbLocalMachineClick(QObject*) { LoadFolders(); }

void TMainForm::LoadFolders() {
  // Refreshes the folders first so that both getters below return the values just read.
  THalvoraFolders::GetFolders();
  edDownloadFolder->SetText(QString::fromStdString(THalvoraFolders::DownloadFolder()));
  edBookFolder->SetText(QString::fromStdString(THalvoraFolders::BooksFolder()));
}

void TMainForm::SaveConfig() {
  // Both texts are written as typed, empty or relative ones included; nothing here checks them.
  WritePathsToConfig(THalvoraFolders::ConfigFileName(), edDownloadFolder->Text().toStdString(),
                     edBookFolder->Text().toStdString());
}

void TMainForm::ShowException(const std::exception& AException) {
  // Titled with the application's name, with the exception's text as the message.
  QMessageBox::critical(this, QCoreApplication::applicationName(), QString::fromStdString(AException.what()));
}

}  // namespace varmina::config
