// The library database: the SQLite file "halvora.sqlite" with the tables
// books, productions and tasks, and the library's image folder.
//
// Every service thread makes its own THalvoraDataModule, and so its own
// connection to the one file; the module may be made on one thread and used
// and freed on another, but is used by one thread at a time. Connections
// wait for each other's locks (a busy timeout) instead of failing.
// DataModuleLock serialises, across the whole process, the writes of adding
// a book (its whole retry loop) and of adding a production. A module's
// creation makes the schema and upgrades the productions table in one write
// transaction taken at its start (BEGIN IMMEDIATE), so that two modules made
// at once, in this process or another, never both alter a table; it does not
// take DataModuleLock, and so never waits for a book's image copy.
//
// Stored forms: date-times as "yyyy-mm-dd hh:nn:ss.zzz" (local time), which
// SQLite's date functions read; GUIDs as upper-case text in braces.
//
// The service has no user interface: where a program with one would show
// the operator a message box, nothing is shown and nothing quits.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "BookUnit.h"
#include "QTK.DateTime.h"
#include "QTK.Guid.h"
#include "QTK.Helpers.h"
#include "QTK.SQLite.h"
#include "QTK.Variant.h"

namespace halvora {

// The process-wide, re-entrant lock of the library's writes.
std::recursive_mutex& DataModuleLock();

// How the RMF's texts are read into the books table.
// "ncc:totalTime" (h:nn or h:nn:ss, a fraction of a second dropped) as whole
// seconds. Hours of 24 and more count in full: a talking book may last more
// than a day. Text that is no such time, or empty text, gives 0.
int32_t TotalTimeToSeconds(const std::string& AText);
// "dc:date" in the short date form yyyy-mm-dd; otherwise day 0 (1899-12-30).
qtk::TDateTime RMFDateToDateTime(const std::string& AText);
// "ncc:setInfo": every "of", in any case and wherever it stands, becomes
// "av"; then trimmed.
std::string SetInfoToDiskset(const std::string& AText);

class THalvoraDataModule : public qtk::TQTKInvokable {
 public:
  // Runs DataModuleCreate. Never raises: an unreadable configuration or a
  // bad path is logged and leaves the settings read before it in place, and
  // a database that cannot be opened is logged and opened again at each
  // later use.
  THalvoraDataModule();
  ~THalvoraDataModule() override;
  THalvoraDataModule(const THalvoraDataModule&) = delete;
  THalvoraDataModule& operator=(const THalvoraDataModule&) = delete;

  // Stores the book described by its RMF file and copies its image into the
  // library, both read through the book (BookUnit); true when both are done,
  // and the row is committed only once the image is in place. Failures are
  // logged, never passed on; a book that is not stored (no RMF file, no
  // section MergeMetaData, no title, an image that is no regular file, or
  // every attempt failed) gives false with the reason logged, so that the
  // caller can keep it. ARefused, when given, gets why the library refuses
  // the book by what it is (the first four), which no later attempt
  // changes; it is left alone when the store failed.
  bool AddBook(const TBook& ABook, std::string* ARefused = nullptr);
  // The same with the values read. Up to five attempts, 2000 ms apart; true
  // when one succeeded, false for a blank title or an image that is no
  // regular file (logged, no attempt made) or five failed attempts. A
  // failure to start the transaction ends it at once and passes on.
  bool AddBook(const std::string& AIdentity, const std::string& ATitle, const std::string& ADescription,
               const std::string& AAuthor, const std::string& ANarrator, const std::string& ASet,
               const std::string& AFormat, const std::string& ALanguage, int32_t ADuration, qtk::TDateTime ADate,
               const TBook& ABook);
  // One row of productions; failures are logged, never passed on. With
  // AJobNo, once per job number: a job whose production is recorded already
  // (in "productionjobs") adds no row.
  void AddProduction(const std::string& AId, int32_t ACopies, bool AFromLibrary, const std::string& AFolder,
                     const std::string& AJobNo = "");
  void AddMovie(const std::string& AIdentity, const std::string& ATitle, const std::string& AAuthor,
                qtk::TDateTime ADuration, const std::string& AFileName);
  // Puts a stored book back into the books folder: its image, then its RMF.
  void ProduceBook(const std::string& AId, int32_t ACopies);
  void ProduceMovie(const std::string& AId, const std::string& AISOFileName, int32_t ACopies);
  void AddTask(const std::string& ATask, const std::vector<std::string>& AParams, qtk::TDateTime ARunAt,
               const qtk::TGUID& ADependsOn);
  void AddTask(const std::string& ATask, const std::vector<std::string>& AParams, qtk::TDateTime ARunAt);
  void AddTask(const std::string& ATask, const std::vector<std::string>& AParams);
  // Calls the operation of that name taking as many arguments; the empty
  // value when there is none.
  qtk::Variant Verb(const std::string& AVerb, const qtk::TVarRecs& AArguments);
  qtk::Variant Verb(const std::string& AVerb);

  // The operations Verb calls by name.
  const qtk::TQTKMethodTable* MethodTable() const override;

  const std::string& LibraryFolder() const { return FImageFileFolder; }
  const std::string& BooksFolder() const { return FKVBBookSourceFolder; }
  const std::string& MoviesFolder() const { return FKVBMoviesSourceFolder; }

  // The module's components.
  qtk::TSQLiteConnection HalvoraConnection;
  qtk::TSQLiteQuery sqlPostMovie;
  qtk::TSQLiteQuery sqlAddTask;
  qtk::TSQLiteQuery qryGetTasksToExecute;
  qtk::TSQLiteQuery qryCreateDB;
  qtk::TSQLiteQuery qryAddBook;
  qtk::TSQLiteQuery qryAddProduction;
  qtk::TSQLiteQuery qryAddProductionJob;

 protected:
  void DataModuleCreate(THalvoraDataModule* Sender);
  // Adds the columns an older productions table lacks; runs inside the
  // creation's transaction.
  void UpgradeProductionsTable();

 private:
  std::string FImageFileFolder;
  std::string FKVBBookSourceFolder;
  std::string FKVBMoviesSourceFolder;
};

}  // namespace halvora
