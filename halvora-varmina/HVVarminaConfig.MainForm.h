// TMainForm: the window of the configuration dialog HalvoraVarminaKonfig, in
// which the user chooses the add-on's download folder and books folder.
//
// It opens with the folders that the add-on uses now (THalvoraFolders, read
// once when the window is made). "OK" (Enter) writes the two boxes' texts,
// as they stand, into "Paths" of the halvora.conf that the add-on reads and
// closes the window; "Avbryt", Escape and the close box close it and write
// nothing.
//
// The write keeps the rest of the file (WritePathsToConfig,
// HVVarmina.Common.h). An error while reading or writing shows its message
// in a message box and leaves the window open with the user's input; the
// file is then as it was.
//
// Main thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <exception>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace varmina::config {

// A folder box: an editable line holding a folder path, with a browse button
// (and Alt+Down or F4 in the line) that picks an existing folder as an
// absolute path. The user may also type any text; only the text counts.
class TFolderBox : public QWidget {
 public:
  explicit TFolderBox(QWidget* AParent);
  QString Text() const;
  void SetText(const QString& AText);
  QLineEdit* Edit() const { return FEdit; }
  QToolButton* BrowseButton() const { return FBrowse; }

 private:
  void Browse();

  QLineEdit* FEdit;
  QToolButton* FBrowse;
};

class TMainForm : public QDialog {
 public:
  // Builds the window and runs FormCreate.
  explicit TMainForm(QWidget* AParent = nullptr);

  // OnCreate: LoadFolders.
  void FormCreate();
  // SaveConfig, then close; an error shows its message and keeps the window.
  void btnOkClick();
  void btnCancelClick();
  // Loads the folders again.
  void cbLocalMachineClick(QObject* Sender);

  QLabel* cxLabel1;
  QLabel* cxLabel2;
  TFolderBox* edDownloadFolder;
  QLabel* cxLabel3;
  TFolderBox* edBookFolder;
  QPushButton* btnOk;
  QPushButton* btnCancel;

 protected:
  // The message box of an error that left a handler.
  virtual void ShowException(const std::exception& AException);

 private:
  void LoadFolders();
  void SaveConfig();
};

}  // namespace varmina::config
