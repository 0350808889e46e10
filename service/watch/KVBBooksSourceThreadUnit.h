// TKVBBooksSourceThread: the books-folder source, the service's intake. A
// book is B.rmf in the books folder ("Paths"."Books Folder", with the
// entry's "Sub Folders" also below it) beside exactly one image whose name
// begins with B and ends with ".iso".
//
// The source is made of a few units, each with its own guarantees:
// - BooksListingUnit: one walk of the books folder per pass, which the
//   clearing, the retry of waiting producers and the search for new books
//   share, and which alone decides what the service's own lock files are;
// - BookUnit: a book as one object, its folder as the walk opened it and its
//   owner, through which every step on its files goes;
// - BookHandOverUnit: a new book's image, its lock, its moves to a new GUID
//   base name and its producers (doAddFileToProduction);
// - BookClearingUnit: the deletion of finished books (Cleanup);
// - BookTakeUpUnit: the books that a killed or stopped run left, taken up
//   before the first cycle, and the producers a book still waits for, made
//   again at every cycle.
// A pass (DoCycle) is one walk: in each folder, first Cleanup, then Check
// (the waiting producers, then the new books), so that every folder's books
// are judged by one listing of it. One book that cannot be taken up, or one
// lock file that cannot be read or deleted, is logged and waits for a later
// cycle; the pass goes on with the next one. A stop request ends the pass
// before the next book. Everything but the making runs on the source's own
// thread.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "BookUnit.h"
#include "SourceThreadUnit.h"
#include "files/Folder.h"

namespace halvora {

class TBookClearing;
class TBookHandOver;
class TBookTakeUp;
struct TBooksFolder;

class TKVBBooksSourceThread : public TSourceThread {
 public:
  TKVBBooksSourceThread(TManagerThread* AManager, const std::string& ASourceId);
  ~TKVBBooksSourceThread() override;

  const std::string& SourceFolder() const { return FSourceFolder; }
  const std::string& FileMasks() const { return FFileMasks; }
  const std::string& LabelFile() const { return FLabelFile; }
  bool SubFolders() const { return FSubFolders; }
  const std::string& MediaType() const { return FMediaType; }

  // A pass that looks for new books (and makes the producers that books
  // wait for); errors are logged under "Check".
  void Check() override;
  // A pass that deletes finished books and old orphaned lock files; errors
  // are logged under "Cleanup".
  void Cleanup() override;
  // Hands ABook over; see TBookHandOver::HandOver.
  void doAddFileToProduction(const TBookPtr& ABook, const std::string& AImageTakenFrom = "");
  // Takes up what a killed run left (TBookTakeUp); run before the first
  // cycle.
  void TakeUpInterruptedBooks();

 protected:
  // Reads the settings and makes the books folder; raises "Source Folder
  // cannot be empty" or "Producer: Book Source Folder doesn't exist: %s
  // (%s)", and the thread is then not created.
  void DoCreateThread() override;
  // Takes up the interrupted books before the first cycle.
  void DoBeforeExecute() override;
  // One pass: Cleanup, then Check, folder by folder.
  void DoCycle() override;

  // Every move of a book's file goes through here (tests put failures in):
  // gives the file AOldName of ABook's folder the name ANewName
  // (TBook::Rename), never replacing, with up to ARetries more attempts
  // APauseMilliSecs apart.
  virtual void RenameFile(const TBook& ABook, const std::string& AOldName, const std::string& ANewName, int ARetries,
                          int APauseMilliSecs);
  // The same for the file AExtension to the base name ANewBase.
  void MoveBookFile(const TBook& ABook, const char* AExtension, const std::string& ANewBase, int ARetries,
                    int APauseMilliSecs) {
    RenameFile(ABook, ABook.Name(AExtension), ANewBase + AExtension, ARetries, APauseMilliSecs);
  }

 private:
  friend class TBookClearing;
  friend class TBookHandOver;
  friend class TBookTakeUp;

  // One walk of the books folder that clears (AClear) and takes new books
  // in (ACheck) folder by folder.
  void Pass(bool AClear, bool ACheck);
  // The new books of AFolder, and the producers that its books wait for.
  void CheckFolder(const TBooksFolder& AFolder);
  // The books folder, opened for one pass.
  platform::TFolderPtr BooksFolder() const;
  // Deletes the file AExtension of ABook, with retries; nothing when it is
  // gone.
  void DeleteBookFile(const TBook& ABook, const char* AExtension);
  // Logs AError of the book ARMFFileName under AContext, once while the same
  // error recurs at every pass; true when it was logged.
  bool ReportBookError(const std::string& AContext, const std::string& ARMFFileName, const std::exception& AError);

  std::string FSourceFolder;
  std::string FFileMasks;
  std::string FLabelFile;
  bool FSubFolders = false;
  std::string FMediaType;
  std::unique_ptr<TBookHandOver> FHandOver;
  std::unique_ptr<TBookClearing> FClearing;
  std::unique_ptr<TBookTakeUp> FTakeUp;
};

// Adds the books-folder source to the manager's SourceTypes under
// KVBBooksSourceTypeId, so that an active "Sources" entry of that type gets a
// source. Called once, from main, before any thread runs.
void RegisterKVBBooksSourceType();

}  // namespace halvora
