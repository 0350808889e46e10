// The library database and the library's image folder. A book enters the
// library image first and row second, the image copied under a temporary name
// and put in place without replacing, so that no row ever names an image that
// is not there and no image is ever overwritten. The write lock is held for
// the row alone, and the schema is made or upgraded in one IMMEDIATE
// transaction, so that modules made at once, here or in another process,
// never both alter a table. The service has no user interface: operator
// messages are logged.
#include "HalvoraDataModuleUnit.h"

#include <algorithm>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "Enums.h"
#include "QTK.Clock.h"
#include "QTK.Exception.h"
#include "QTK.FDAC.h"
#include "QTK.Format.h"
#include "QTK.Helpers.h"
#include "QTK.Log.h"
#include "QTK.Misc.h"
#include "QTK.Types.Helpers.h"
#include "RMF.h"
#include "codepage/Codepage.h"
#include "files/FileCopy.h"
#include "files/Files.h"
#include "files/StagedFile.h"
#include "system/FaultSeam.h"
#include "inifile/IniFile.h"
#include "paths/Paths.h"
#include "QTK.SysUtils.h"

namespace halvora {

using qtk::Log;
using qtk::TLogLevel;
using qtk::TQTKStringHelper;
using qtk::ChangeFileExt;
using qtk::ExtractFileName;
using qtk::ExtractFilePath;
using qtk::IncludeTrailingPathDelimiter;
using qtk::Variant;

namespace {

constexpr const char* DefaultLibraryFolder = "C:\\Halvora 4\\Library";
constexpr const char* DefaultBooksFolder = "C:\\KVBBooks";
constexpr const char* DefaultMoviesFolder = "C:\\KVBMovies";
constexpr const char* DatabaseFileName = "halvora.sqlite";
constexpr const char* DefaultDatabase = "C:\\Halvora 4\\Library\\halvora.sqlite";

constexpr int AddBookAttempts = 5;
constexpr int AddBookPauseMilliSecs = 2000;

constexpr const char* CreateDBSQL =
    "CREATE TABLE IF NOT EXISTS books (\n"
    "  [id] varchar(30) PRIMARY KEY,\n"
    "  [title] varchar(250),\n"
    "  [author] varchar(250),\n"
    "  [narrator] varchar(250),\n"
    "  [description] text,\n"
    "  [duration] varchar(30),\n"
    "  [diskset] varchar(30),\n"
    "  [format] varchar(30),\n"
    "  [date] date,\n"
    "  [language] varchar(30),\n"
    "  [type] varchar(30),\n"
    "  [rmf] text,\n"
    "  [added] datetime DEFAULT CURRENT_TIMESTAMP,\n"
    "  [isofiles] text,\n"
    "  [size] integer,\n"
    "  [deleted] boolean\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS productions (\n"
    "  [id] varchar(30),\n"
    "  [produced] DATE,\n"
    "  [copies] int,\n"
    "  [fromLibrary] BOOL NOT NULL DEFAULT False,\n"
    "  [folder] VARCHAR( 255 )\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS tasks (\n"
    "  [id] GUID PRIMARY KEY,\n"
    "  [command] VARCHAR(10),\n"
    "  [params] TEXT,\n"
    "  [runAt] DATETIME,\n"
    "  [performed] DATETIME,\n"
    "  [status] VARCHAR,\n"
    "  [dependsOn] GUID REFERENCES tasks([id])\n"
    ") WITHOUT ROWID;\n"
    "CREATE TABLE IF NOT EXISTS productionjobs (\n"
    "  [job] varchar(36) PRIMARY KEY\n"
    ");\n";

constexpr const char* AddBookSQL =
    "insert into books ([id], [title], [author], [narrator], [description], [duration], [diskset], [format], "
    "[date], [language], [type], [rmf], [added], [isofiles], [size])\n"
    "values (:id, :title, :author, :narrator, :description, :duration, :diskset, :format, "
    ":date, :language, :type, :rmf, :added, :isofiles, :size)\n"
    "on conflict( id ) do update set [title] = excluded.[title], [author] = excluded.[author], "
    "[narrator] = excluded.[narrator], [description] = excluded.[description], "
    "[duration] = excluded.[duration], [diskset] = excluded.[diskset], [format] = excluded.[format], "
    "[date] = excluded.[date], [language] = excluded.[language], [type] = excluded.[type], "
    "[rmf] = excluded.[rmf], [added] = excluded.[added], [isofiles] = excluded.[isofiles], "
    "[size] = excluded.[size], [deleted] = False";

constexpr const char* AddProductionJobSQL = "insert or ignore into productionjobs ([job]) values (:job)";

constexpr const char* AddProductionSQL =
    "insert into productions ([id], [produced], [copies], [fromLibrary], [folder])\n"
    "values (:id, :produced, :copies, :fromLibrary, :folder)";

constexpr const char* PostMovieSQL =
    "insert or replace into books ([id], [title], [author], [duration], [type], [isofiles], [rmf])\n"
    "values (:id, :title, :author, :duration, 'MOVIE', :isofiles, :rmf)";

constexpr const char* AddTaskSQL =
    "insert into tasks ([id], [command], [params], [runAt], [dependsOn])\n"
    "values (:id, :command, :params, :runAt, :dependsOn)";

constexpr const char* GetTasksToExecuteSQL =
    "select [id], [command], [params], [runAt], [performed], [status], [dependsOn] from tasks\n"
    "where [performed] is null\n"
    "  and datetime(coalesce([runAt], datetime(CURRENT_TIMESTAMP, 'localtime'))) <= "
    "datetime(CURRENT_TIMESTAMP, 'localtime')\n"
    "  and ([dependsOn] is null or [dependsOn] not in (select [id] from tasks where [performed] is null))";

constexpr const char* BookByIdSQL = "select * from books where id = :id";

// Makes a folder that the module needs and logs the outcome: AMade, or the
// error AFailed. The module lives on either way.
void MakeFolder(const std::string& AFolder, const char* AMade, const char* AFailed) {
  try {
    platform::ForceDirectories(AFolder);
    Log()->Send(AMade);
  } catch (const std::system_error&) {
    Log()->Send(TLogLevel::Error, AFailed);
  }
}

// The whole text of the book's RMF file, decoded by its byte-order mark,
// else as UTF-8 when valid, else as Windows-1252.
std::string ReadRMFText(const TBook& ABook) {
  std::optional<std::string> bytes;
  try {
    bytes = ABook.ReadRMFBytes();
  } catch (const std::system_error&) {
    throw qtk::EInOutError(qtk::Format("Cannot read file '%s'", {ABook.Path(RMFExtension)}));
  }
  if (!bytes) throw qtk::EFileNotFoundException(qtk::Format("Could not find file '%s'", {ABook.Path(RMFExtension)}));
  std::string text = platform::DecodeText(*bytes);
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

// Something is under the image's name, but no regular file: a link, a FIFO,
// a device, a folder.
bool IsNoImage(const TBook& ABook) {
  const std::optional<platform::TDirEntry> image = ABook.Entry(ImageExtension);
  return image && !image->IsRegular;
}

// The size of exactly this file; 0 when it is missing. Any other failure
// fails the attempt, rather than storing a size that is not the image's.
int64_t ImageSize(const std::string& AFileName) {
  try {
    return platform::FileSize(AFileName);
  } catch (const platform::FileError& e) {
    if (e.code().value() == ENOENT || e.code().value() == ENOTDIR) return 0;
    throw;
  }
}

// Removes a file that a failed or finished step leaves behind. The file is
// not the step's result, so its removal never fails the step: a file that
// is gone already is what was wanted, and one that stays is logged.
void RemoveLeftover(const std::string& AFileName) {
  try {
    platform::DeleteFile(AFileName);
  } catch (const platform::FileError& e) {
    if (e.code().value() != ENOENT)
      Log()->Send(TLogLevel::Warning, "Could not remove %s: %s", {AFileName, e.SystemMessage()});
  }
}

std::vector<std::string> SplitLines(const std::string& AText) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < AText.size()) {
    size_t end = AText.find_first_of("\r\n", start);
    if (end == std::string::npos) end = AText.size();
    lines.push_back(AText.substr(start, end - start));
    if (end < AText.size() && AText[end] == '\r' && end + 1 < AText.size() && AText[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return lines;
}

qtk::TGUID GuidArgument(const Variant& AValue) {
  return AValue.IsEmptyOrNull() ? qtk::TGUID{} : qtk::TGUID::Parse(AValue.ToString());
}

const qtk::TQTKMethodTable& DataModuleMethods();

// The book of the RMF file ARMFFileName, whose image must be AISOFileName.
TBookPtr BookNamed(const std::string& ARMFFileName, const std::string& AISOFileName) {
  const TBookPtr book = TBook::AtPath(ARMFFileName);
  if (AISOFileName != book->Path(ImageExtension))
    throw qtk::EArgumentException(qtk::Format("%s is not the image of %s", {AISOFileName, ARMFFileName}));
  return book;
}

}  // namespace

std::recursive_mutex& DataModuleLock() {
  static std::recursive_mutex lock;
  return lock;
}

int32_t TotalTimeToSeconds(const std::string& AText) {
  const std::string text = TQTKStringHelper::Trim(AText);
  size_t pos = 0;
  auto number = [&](size_t AMaxDigits, int64_t& AValue) {
    const size_t start = pos;
    AValue = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) && pos - start < AMaxDigits)
      AValue = AValue * 10 + (text[pos++] - '0');
    return pos > start;
  };
  int64_t hours = 0, minutes = 0, seconds = 0;
  if (!number(9, hours) || pos >= text.size() || text[pos++] != ':' || !number(2, minutes) || minutes > 59)
    return 0;
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    if (!number(2, seconds) || seconds > 59) return 0;
    if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
      ++pos;
      int64_t fraction = 0;
      if (!number(9, fraction)) return 0;
    }
  }
  if (pos != text.size()) return 0;
  const int64_t total = hours * 3600 + minutes * 60 + seconds;
  return total > INT32_MAX ? 0 : static_cast<int32_t>(total);
}

qtk::TDateTime RMFDateToDateTime(const std::string& AText) {
  const std::string text = TQTKStringHelper::Trim(AText);
  int y = 0, m = 0, d = 0;
  int used = 0;
  qtk::TDateTime result = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &m, &d, &used) == 3 && used == static_cast<int>(text.size()) &&
      std::isdigit(static_cast<unsigned char>(text[0])) && qtk::TryEncodeDate(y, m, d, result))
    return result;
  return 0;
}

std::string SetInfoToDiskset(const std::string& AText) {
  std::string out;
  for (size_t i = 0; i < AText.size(); ++i) {
    if (i + 1 < AText.size() && (AText[i] == 'o' || AText[i] == 'O') && (AText[i + 1] == 'f' || AText[i + 1] == 'F')) {
      out += "av";
      ++i;
    } else {
      out += AText[i];
    }
  }
  return TQTKStringHelper::Trim(out);
}

// --- THalvoraDataModule ----------------------------------------------------

THalvoraDataModule::THalvoraDataModule()
    : sqlPostMovie(&HalvoraConnection, PostMovieSQL),
      sqlAddTask(&HalvoraConnection, AddTaskSQL),
      qryGetTasksToExecute(&HalvoraConnection, GetTasksToExecuteSQL),
      qryCreateDB(&HalvoraConnection, CreateDBSQL),
      qryAddBook(&HalvoraConnection, AddBookSQL),
      qryAddProduction(&HalvoraConnection, AddProductionSQL),
      qryAddProductionJob(&HalvoraConnection, AddProductionJobSQL) {
  try {
    HalvoraConnection.SetDatabase(platform::MapPath(DefaultDatabase));
    DataModuleCreate(this);
  } catch (const std::exception& e) {
    // What the application framework's handler would report; the module
    // lives on with what was set so far.
    Log()->Send("THalvoraDataModule", e, false);
  }
}

THalvoraDataModule::~THalvoraDataModule() = default;

const qtk::TQTKMethodTable* THalvoraDataModule::MethodTable() const { return &DataModuleMethods(); }

void THalvoraDataModule::DataModuleCreate(THalvoraDataModule* /*Sender*/) {
  qtk::TLogMethodScope scope(this, ".DataModuleCreate");

  const TJsonObject config = ReadConfigFile();
  std::string imageFolder, booksFolder, moviesFolder, databaseFile;
  if (ConfigHas(config, "Paths")) {
    const TJsonObject& paths = ConfigObject(config, "Paths");
    imageFolder = ConfigFolderOr(paths, "Image File Folder", DefaultLibraryFolder);
    booksFolder = ConfigFolderOr(paths, "Books Folder", DefaultBooksFolder);
    moviesFolder = ConfigFolderOr(paths, "Movies Folder", DefaultMoviesFolder);
    const std::string databaseFolder = ConfigFolderOr(paths, "Database Folder", DefaultLibraryFolder);
    databaseFile = databaseFolder.empty() ? std::string(DatabaseFileName)
                                          : IncludeTrailingPathDelimiter(databaseFolder) + DatabaseFileName;
  } else {
    Log()->Send(TLogLevel::Warning, "Paths are not defined in %s. Defaults will be used", {ConfigFileName()});
    imageFolder = platform::MapPath(DefaultLibraryFolder);
    booksFolder = platform::MapPath(DefaultBooksFolder);
    moviesFolder = platform::MapPath(DefaultMoviesFolder);
    databaseFile = platform::MapPath(DefaultDatabase);
  }
  FImageFileFolder = IncludeTrailingPathDelimiter(imageFolder);
  FKVBBookSourceFolder = IncludeTrailingPathDelimiter(booksFolder);
  FKVBMoviesSourceFolder = IncludeTrailingPathDelimiter(moviesFolder);
  HalvoraConnection.SetDatabase(databaseFile);

  Log()->Send("Database Library FileName: %s", {databaseFile});
  Log()->Send("Image File Folder: %s", {FImageFileFolder});
  Log()->Send("Books Folder: %s", {FKVBBookSourceFolder});
  Log()->Send("Movies Folder: %s", {FKVBMoviesSourceFolder});

  // A bare file name lies in the current folder, which exists.
  const std::string databaseFolder = ExtractFilePath(databaseFile);
  if (!databaseFolder.empty() && !platform::DirectoryExists(databaseFolder))
    MakeFolder(databaseFolder, "Created database library folder", "Failed create database library folder");
  if (!platform::DirectoryExists(FImageFileFolder))
    MakeFolder(FImageFileFolder, "Created image file folder", "Failed to create image file folder");
  if (!platform::DirectoryExists(FKVBBookSourceFolder)) Log()->Send(TLogLevel::Warning, "Books source folder doesn't exists");

  try {
    Log()->Send(platform::FileExists(databaseFile) ? "Opening database" : "Creating database");
    HalvoraConnection.Open();
    // One write transaction, its lock taken at the start: a module made at
    // the same moment, here or in another process, waits in SQLite and then
    // finds the tables and columns there. Not DataModuleLock, which a book's
    // AddBook holds through its image copy and its pauses.
    qtk::TSQLiteTransaction transaction(HalvoraConnection);
    qryCreateDB.ExecSQL();
    UpgradeProductionsTable();
    transaction.Commit();
  } catch (const std::exception& e) {
    Log()->Send("DatamoduleCreate", e, false);
    Log()->Send("Database File Name", Variant(databaseFile));
    // No operator message: the service has no user interface.
  }
}

void THalvoraDataModule::UpgradeProductionsTable() {
  const std::vector<std::string> columns = HalvoraConnection.TableColumns("productions");
  auto has = [&](const char* AName) {
    for (const auto& c : columns)
      if (platform::SameTextAZ(c, AName)) return true;
    return false;
  };
  if (!has("fromLibrary")) HalvoraConnection.ExecSQL("ALTER TABLE productions ADD fromLibrary BOOL NOT NULL DEFAULT False");
  if (!has("folder")) HalvoraConnection.ExecSQL("alter table productions add column folder varchar( 255 ) null");
}

bool THalvoraDataModule::AddBook(const TBook& ABook, std::string* ARefused) {
  const auto refused = [&](const std::string& AReason) {
    if (ARefused) *ARefused = AReason;
    return false;
  };
  const std::string rmfFileName = ABook.Path(RMFExtension);
  try {
    using namespace rmf;
    const std::optional<platform::TIniDocument> rmfFile = ABook.ReadRMF();
    if (!rmfFile) {
      Log()->Send(TLogLevel::Warning, "The RMF file %s does not exist, the book was not stored in the library",
                  {rmfFileName});
      return refused("its RMF file does not exist");
    }
    // One read of the section; each key's first entry, as a key read alone
    // would find it.
    const std::vector<platform::IniEntry> metaData = rmfFile->Section(SectionMergeMetaData);
    if (metaData.empty()) {
      Log()->Send(TLogLevel::Warning,
                  "The RMF file %s has no section MergeMetaData, the book was not stored in the library",
                  {rmfFileName});
      return refused("its RMF file has no section MergeMetaData");
    }
    // A NUL in a value ends the text for many readers of the database: it
    // becomes a blank, as in the device files.
    auto key = [&](const char* AKey) {
      for (const platform::IniEntry& entry : metaData)
        if (platform::SameTextAZ(entry.Key, AKey)) return qtk::OneLine(entry.Value);
      return std::string();
    };
    const int32_t duration = TotalTimeToSeconds(key(KeyTotalTime));
    const std::string identifier = TQTKStringHelper::Trim(key(KeyIdentifier));
    const std::string title = TQTKStringHelper::Trim(key(KeyTitle));
    const std::string description = TQTKStringHelper::Trim(key(KeyDescription));
    const std::string creator = TQTKStringHelper::Trim(key(KeyCreator));
    const std::string narrator = TQTKStringHelper::Trim(key(KeyNarrator));
    const std::string set = SetInfoToDiskset(key(KeySetInfo));
    const std::string format = TQTKStringHelper::Trim(key(KeyFormat));
    const std::string language = TQTKStringHelper::Trim(key(KeyLanguage));
    const qtk::TDateTime date = RMFDateToDateTime(key(KeyDate));
    // Refused before any attempt, by what the book is.
    if (TQTKStringHelper::IsEmpty(title)) refused("its RMF file has no title");
    if (IsNoImage(ABook)) refused("its image is not a regular file");
    return AddBook(identifier, title, description, creator, narrator, set, format, language, duration, date, ABook);
  } catch (const std::exception& e) {
    Log()->Send("AddBook", e, false);
  }
  return false;
}

bool THalvoraDataModule::AddBook(const std::string& AIdentity, const std::string& ATitle,
                                 const std::string& ADescription, const std::string& AAuthor,
                                 const std::string& ANarrator, const std::string& ASet, const std::string& AFormat,
                                 const std::string& ALanguage, int32_t ADuration, qtk::TDateTime ADate,
                                 const TBook& ABook) {
  auto trace = Log()->Trace(this, "AddBook");
  if (TQTKStringHelper::IsEmpty(ATitle)) {
    Log()->Send(TLogLevel::Warning, "The RMF file %s has no title (%s), the book was not stored in the library",
                {ABook.Path(RMFExtension), rmf::KeyTitle});
    return false;
  }
  // A link, FIFO, device or folder under the image's name is no image: no
  // attempt would change that. (The copy refuses one put there after this.)
  if (IsNoImage(ABook)) {
    Log()->Send(TLogLevel::Warning, "The image %s is not a regular file, the book was not stored in the library",
                {ABook.Path(ImageExtension)});
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(DataModuleLock());
  return qtk::Retry(AddBookAttempts, AddBookPauseMilliSecs, [&](int N, bool& ADone) {
    // A database that cannot be opened or read (a file that is no database)
    // is no attempt, and nothing is copied for it: it ends the retries and
    // passes on. A read takes no write lock.
    HalvoraConnection.ExecSQL("PRAGMA schema_version");
    try {
      // The image before the row is committed, so that no row ever names an
      // image that is not in the library. It is copied under a temporary
      // name and renamed into place without replacing: a failed copy leaves
      // no partial image under the book's name, and a file already there is
      // never overwritten. One of the book's own size is the copy of a run
      // that was cut short before its row went in (its name is the book's
      // GUID, and only a whole copy ever gets it): it is kept.
      const std::string target = FImageFileFolder + ABook.Name(ImageExtension);
      // Opened as its owner, through the book's folder, never through a link.
      const platform::TSourceFile image = ABook.OpenImage();
      bool copied = false;
      if (platform::PathExists(target)) {
        if (!platform::IsRegularFile(target) || ImageSize(target) != image.Size())
          throw qtk::EInOutError(qtk::Format("Cannot create file \"%s\". The file exists", {target}));
        Log()->Send("The image is in the library already", Variant(target));
      } else {
        platform::TCopyOptions options;
        options.Replace = false;
        // The book's own image goes once the library producer is done: the
        // copy and its name are on the disk before then.
        options.Flush = true;
        options.FlushFolder = true;
        // rw-r--r--, never the rights of the file it came from.
        options.NewFileMode = true;
        platform::CopyIntoPlace(image, target, options);
        copied = true;
      }
      // In the library, and no row names it yet.
      platform::FaultPoint("library-image-copied");

      try {
        // The database's write lock only for the row: a data module made
        // meanwhile (for the next book) never waits for the image copy.
        qtk::TSQLiteTransaction transaction(HalvoraConnection);
        qryAddBook.SetParam("id", AIdentity);
        qryAddBook.SetParam("title", ATitle);
        qryAddBook.SetParam("author", AAuthor);
        qryAddBook.SetParam("narrator", ANarrator);
        qryAddBook.SetParam("description", ADescription);
        qryAddBook.SetParam("duration", ADuration);
        qryAddBook.SetParam("diskset", ASet);
        qryAddBook.SetParam("format", AFormat);
        qryAddBook.SetParam("date", Variant::FromDateTime(ADate));
        qryAddBook.SetParam("language", ALanguage);
        qryAddBook.SetParam("rmf", ReadRMFText(ABook));
        qryAddBook.SetParam("isofiles", ABook.Name(ImageExtension));
        qryAddBook.SetParam("size", image.Size());
        qryAddBook.SetParam("type", !AIdentity.empty() && AIdentity[0] == 'C' ? "AUDIO" : "MOVIE");
        qryAddBook.SetParam("added", Variant::FromDateTime(qtk::Now()));
        qryAddBook.ExecSQL();
        transaction.Commit();
      } catch (const std::exception&) {
        // Nor an image of this attempt without its row.
        if (copied) RemoveLeftover(target);
        throw;
      }

      Log()->Send("Book was added successfully");
      ADone = true;
    } catch (const std::exception& e) {
      Log()->Send("AddBook", e, false);
      Log()->Send("Attempt", Variant(N));
      Log()->Send("Id", Variant(AIdentity));
      Log()->Send("Name", Variant(ATitle));
    }
  });
}

void THalvoraDataModule::AddProduction(const std::string& AId, int32_t ACopies, bool AFromLibrary,
                                       const std::string& AFolder, const std::string& AJobNo) {
  Log()->Send("Adding production record", Variant(AId));
  std::lock_guard<std::recursive_mutex> lock(DataModuleLock());
  try {
    // The job's mark and its row in one transaction: a job taken up again
    // after a kill between the two is never counted twice.
    qtk::TSQLiteTransaction transaction(HalvoraConnection);
    if (!AJobNo.empty()) {
      qryAddProductionJob.SetParam("job", AJobNo);
      if (qryAddProductionJob.ExecSQL() == 0) {
        Log()->Send("The production of the job is recorded already", Variant(AJobNo));
        return;
      }
    }
    qryAddProduction.SetParam("id", AId);
    qryAddProduction.SetParam("produced", Variant::FromDateTime(std::floor(qtk::Now())));
    qryAddProduction.SetParam("copies", ACopies);
    qryAddProduction.SetParam("fromLibrary", AFromLibrary);
    qryAddProduction.SetParam("folder", TQTKStringHelper::IsEmpty(AFolder) ? Variant::Null() : Variant(AFolder));
    qryAddProduction.ExecSQL();
    transaction.Commit();
  } catch (const std::exception& e) {
    Log()->Send("AddProduction", e, false);
    Log()->Send("Misslyckades lägga till produktionsport för id", Variant(AId));
  }
}

void THalvoraDataModule::AddMovie(const std::string& AIdentity, const std::string& ATitle,
                                  const std::string& AAuthor, qtk::TDateTime ADuration,
                                  const std::string& AFileName) {
  qtk::TLogMethodScope scope(this, "AddMovie");
  qtk::TSQLiteTransaction transaction(HalvoraConnection);
  try {
    auto rmf = CreateRMF();
    rmf->SetId(AIdentity).SetTitle(ATitle).SetAuthor(AAuthor).SetDuration(ADuration).SetISOFile(AFileName);
    sqlPostMovie.SetParam("id", AIdentity);
    sqlPostMovie.SetParam("title", ATitle);
    sqlPostMovie.SetParam("author", AAuthor);
    sqlPostMovie.SetParam("duration", Variant::FromDateTime(ADuration));
    sqlPostMovie.SetParam("isofiles", AFileName);
    sqlPostMovie.SetParam("rmf", rmf->AsString());
    sqlPostMovie.ExecSQL();
    transaction.Commit();
  } catch (const std::exception& e) {
    Log()->Send("AddMovie", e, false);
  }
}

void THalvoraDataModule::ProduceBook(const std::string& AId, int32_t ACopies) {
  qtk::IQTKDataSetPtr books = qtk::OpenDataSet(HalvoraConnection, BookByIdSQL, {Variant(AId)});
  qtk::TQTKDataSetHelper::ForEach(*books, [&](qtk::IQTKDataSet& ARow) {
    const std::vector<std::string> isofiles = SplitLines(ARow.getAsVariant("isofiles").ToString());
    if (isofiles.empty()) throw qtk::EListError("List index out of bounds (0)");
    const std::string image = FImageFileFolder + isofiles[0];
    if (!platform::FileExists(image)) {
      // The operator message; with no one to show it to, it is logged.
      Log()->Send(TLogLevel::Warning, "Bokfilen för " + ARow.getAsVariant("title").ToString() + " kunde inte hittas");
      return;
    }
    const std::string target = FKVBBookSourceFolder + ExtractFileName(image);
    const std::string rmfFile = ChangeFileExt(target, ".rmf");
    qtk::CopyFile(image, target, false, false);

    // The RMF is made whole under a hidden name and only then put in place,
    // so that the books-folder source never takes the book before its copies
    // and media type are written.
    const std::string work = ExtractFilePath(rmfFile) + "." + ExtractFileName(rmfFile) + ".new";
    const bool rmfIsNull = ARow.IsNull("rmf");
    try {
      platform::ReplaceFileContents(work, ARow.getAsVariant("rmf").ToString());
      using namespace rmf;
      if (rmfIsNull) {
        platform::WriteIniString(work, SectionMergeMetaData, KeyIdentifier, ARow.getAsVariant("id").ToString());
        platform::WriteIniString(work, SectionMergeMetaData, KeyTitle, ARow.getAsVariant("title").ToString());
        platform::WriteIniString(work, SectionMergeMetaData, KeyCreator, ARow.getAsVariant("author").ToString());
        platform::WriteIniString(work, SectionMergeMetaData, KeyPublisher, PublisherLibrary);
        platform::WriteIniString(work, SectionMergeMetaData, KeyNarrator, ARow.getAsVariant("narrator").ToString());
      }
      platform::WriteIniString(work, SectionDDP, KeyCopies, std::to_string(ACopies));
      const std::string type = ARow.getAsVariant("type").ToString();
      if (type == "AUDIO") platform::WriteIniString(work, SectionDDP, KeyMediaType, MediaTypeCDR);
      if (type == "MOVIE") platform::WriteIniString(work, SectionDDP, KeyMediaType, MediaTypeDVDR);
      platform::WriteIniString(work, SectionDDP, KeyFromLibrary, FromLibraryMark);
      platform::ReplaceFileContents(rmfFile, platform::ReadFileBytes(work));
    } catch (...) {
      RemoveLeftover(work);
      throw;
    }
    RemoveLeftover(work);
  });
}

void THalvoraDataModule::ProduceMovie(const std::string& AId, const std::string& AISOFileName, int32_t ACopies) {
  qtk::IQTKDataSetPtr books = qtk::OpenDataSet(HalvoraConnection, BookByIdSQL, {Variant(AId)});
  qtk::TQTKDataSetHelper::ForEach(*books, [&](qtk::IQTKDataSet& ARow) {
    const std::string image = TQTKStringHelper::IsEmpty(AISOFileName) ? ARow.getAsVariant("isofiles").ToString() : AISOFileName;
    if (TQTKStringHelper::IsEmpty(image)) throw qtk::Exception("Skivavbildningsfilen inte angiven");
    if (!platform::FileExists(image)) throw qtk::Exception(qtk::Format("Skivavbildningsfilen finns inte: %s", {image}));
    const std::string target = FKVBBookSourceFolder + ExtractFileName(image);
    const std::string rmfFile = ChangeFileExt(target, ".rmf");
    const std::string targetFolder = ExtractFilePath(target);
    try {
      if (!targetFolder.empty()) platform::ForceDirectories(targetFolder);
    } catch (const std::system_error&) {
      throw qtk::EInOutError(qtk::Format("Unable to create directory %s", {targetFolder}));
    }
    qtk::CopyFile(image, target, true, false);
    auto rmf = CreateRMF();
    rmf->SetId(ARow.getAsVariant("id").ToString())
        .SetTitle(ARow.getAsVariant("title").ToString())
        .SetAuthor(ARow.getAsVariant("author").ToString())
        .SetDuration(ARow.getAsDateTime("duration"))
        .SetType(TRMFType::Video)
        .SetISOFile(AISOFileName)
        .SetCopies(ACopies);
    rmf->WriteToFile(rmfFile);
  });
}

void THalvoraDataModule::AddTask(const std::string& ATask, const std::vector<std::string>& AParams,
                                 qtk::TDateTime ARunAt, const qtk::TGUID& ADependsOn) {
  std::string params;
  for (const std::string& p : AParams) params += p + "\r\n";
  sqlAddTask.SetParam("id", qtk::NewGuid().ToString());
  sqlAddTask.SetParam("command", ATask);
  sqlAddTask.SetParam("params", params);
  sqlAddTask.SetParam("runAt", Variant::FromDateTime(ARunAt));
  sqlAddTask.SetParam("dependsOn", ADependsOn.IsEmpty() ? Variant::Null() : Variant(ADependsOn.ToString()));
  sqlAddTask.ExecSQL();
}

void THalvoraDataModule::AddTask(const std::string& ATask, const std::vector<std::string>& AParams,
                                 qtk::TDateTime ARunAt) {
  AddTask(ATask, AParams, ARunAt, qtk::TGUID{});
}

void THalvoraDataModule::AddTask(const std::string& ATask, const std::vector<std::string>& AParams) {
  AddTask(ATask, AParams, qtk::Now(), qtk::TGUID{});
}

Variant THalvoraDataModule::Verb(const std::string& AVerb, const qtk::TVarRecs& AArguments) {
  return qtk::TQTKDataModuleHelper::InvokeMethod(*this, AVerb, AArguments);
}

Variant THalvoraDataModule::Verb(const std::string& AVerb) {
  return qtk::TQTKDataModuleHelper::InvokeMethod(*this, AVerb);
}

namespace {

// The operations that Verb reaches by name. A list of texts (the
// parameters of AddTask) is passed as one text of lines.
const qtk::TQTKMethodTable& DataModuleMethods() {
  using M = THalvoraDataModule;
  using A = qtk::TVarRecs;
  auto s = [](const A& a, size_t i) { return a[i].ToString(); };
  auto i32 = [](const A& a, size_t i) { return static_cast<int32_t>(a[i].ToInt64()); };
  static const qtk::TQTKMethodTable table = [&] {
    qtk::TQTKMethodTable t;
    // A book by name is its RMF file's: its image is the one of its base name.
    t.Method<M>("AddBook", 2, [=](M& m, const A& a) { m.AddBook(*BookNamed(s(a, 0), s(a, 1))); })
        .Method<M>("AddBook", 12,
                   [=](M& m, const A& a) {
                     m.AddBook(s(a, 0), s(a, 1), s(a, 2), s(a, 3), s(a, 4), s(a, 5), s(a, 6), s(a, 7), i32(a, 9),
                               a[10].ToDouble(), *BookNamed(s(a, 8), s(a, 11)));
                   })
        .Method<M>("AddProduction", 4,
                   [=](M& m, const A& a) { m.AddProduction(s(a, 0), i32(a, 1), a[2].ToBoolean(), s(a, 3)); })
        .Method<M>("AddMovie", 5,
                   [=](M& m, const A& a) { m.AddMovie(s(a, 0), s(a, 1), s(a, 2), a[3].ToDouble(), s(a, 4)); })
        .Method<M>("ProduceBook", 2, [=](M& m, const A& a) { m.ProduceBook(s(a, 0), i32(a, 1)); })
        .Method<M>("ProduceMovie", 3, [=](M& m, const A& a) { m.ProduceMovie(s(a, 0), s(a, 1), i32(a, 2)); })
        .Method<M>("AddTask", 4,
                   [=](M& m, const A& a) {
                     m.AddTask(s(a, 0), SplitLines(s(a, 1)), a[2].ToDouble(), GuidArgument(a[3]));
                   })
        .Method<M>("AddTask", 3, [=](M& m, const A& a) { m.AddTask(s(a, 0), SplitLines(s(a, 1)), a[2].ToDouble()); })
        .Method<M>("AddTask", 2, [=](M& m, const A& a) { m.AddTask(s(a, 0), SplitLines(s(a, 1))); });
    return t;
  }();
  return table;
}

}  // namespace

}  // namespace halvora
