// The library database: its creation from the configuration, the schema and
// its upgrade, storing books and their images, productions from many
// threads, movies, tasks, verbs, and putting a stored book back into the
// books folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "Enums.h"
#include "HalvoraDataModuleUnit.h"
#include "LogCapture.h"
#include "FakeClock.h"
#include "QTK.Clock.h"
#include "QTK.SQLite.h"
#include "ServiceFolder.h"
#include "TestEnv.h"
#include "TestSupport.h"
#include "files/FileCopy.h"
#include "files/StagedFile.h"
#include "inifile/IniFile.h"

using namespace halvora;
using halvora::test::ReadFileBytes;
using halvora::test::TScopedLogCapture;
using halvora::test::TScopedEnv;
using halvora::test::TServiceFolder;
using halvora::test::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

// A service installation (halvora.conf, the fake clock) whose "Paths" keep
// the library's images, the database, the books and the movies in folders of
// their own, the drive root beside them, and a capture of the log.
class DataModule : public ::testing::Test {
 protected:
  void SetUp() override {
    // The drive root is set before any module is made, because paths are mapped when the
    // configuration is read.
    FEnv.Set("HALVORA_DRIVE_ROOT", Root / "drives");
    fs::create_directories(Root.Path() / "books");
    // Only the books folder exists beforehand; images, db and movies are left for the module to
    // create or not, as CreationReadsThePathsMakesTheFoldersAndTheSchema checks.
    WriteConfig(R"({"Paths": {"Image File Folder": ")" + Root / "images" + R"(", "Books Folder": ")" +
                Root / "books" + R"(", "Movies Folder": ")" + Root / "movies" + R"(", "Database Folder": ")" +
                Root / "db" + R"("}})");
  }
  // A module reads its paths when it is made, so a test must rewrite the configuration before
  // constructing one.
  void WriteConfig(const std::string& AJson) { Root.WriteConfigText(AJson); }

  // A book's RMF (UTF-8) and image in the books folder.
  std::string WriteRMF(const std::string& ABase, const std::string& AMetaData) {
    const std::string name = Root / ("books/" + ABase + ".rmf");
    // AMetaData supplies its own CR LF line ends; the DDP section with copies = 2 always follows
    // it.
    WriteFileBytes(name, "[MergeMetaData]\r\n" + AMetaData + "[DDP]\r\ncopies = 2\r\n");
    return name;
  }
  // Several tests rely on the default bytes:
  // AnImageOfTheBooksOwnSizeFromACutShortRunIsKeptAndGetsItsRow writes the same text into the
  // library beforehand.
  std::string WriteISO(const std::string& ABase, const std::string& ABytes = "ISO9660 image") {
    const std::string name = Root / ("books/" + ABase + ".iso");
    WriteFileBytes(name, ABytes);
    return name;
  }
  // The book whose RMF file and image these are: one base name in one folder.
  static TBookPtr Book(const std::string& ARMF, const std::string& AISO) {
    // The book is found from its RMF, and its image path must be the same base name, so a test
    // cannot pair an RMF with an unrelated image by mistake.
    const TBookPtr book = TBook::AtPath(ARMF);
    EXPECT_EQ(book->Path(ImageExtension), AISO);
    return book;
  }

  // One value of the database, by SQL.
  std::string Query(THalvoraDataModule& AModule, const std::string& ASQL, const std::string& AField) {
    qtk::TSQLiteQuery q(&AModule.HalvoraConnection, ASQL);
    q.Open();
    // Only the first row is read. "<no row>" and "<null>" keep an absent row and a NULL apart from
    // an empty string.
    return q.Eof() ? "<no row>" : (q.FieldByName(AField).IsNull() ? "<null>" : q.FieldByName(AField).AsString());
  }

  int Count(const std::vector<std::string>& ALines, const std::string& AText) {
    int n = 0;
    // Counts lines that contain the text, not occurrences within a line.
    for (const auto& l : ALines) n += l.find(AText) != std::string::npos;
    return n;
  }

  TServiceFolder Root;
  TScopedEnv FEnv;
  TScopedLogCapture Capture;
};

}  // namespace

TEST_F(DataModule, CreationReadsThePathsMakesTheFoldersAndTheSchema) {
  // With the books folder gone before creation, the module only reports it (checked below) and
  // does not create it.
  fs::remove(Root.Path() / "books");
  THalvoraDataModule dm;
  // Every folder comes back with a trailing slash.
  EXPECT_EQ(dm.LibraryFolder(), Root / "images/");
  EXPECT_EQ(dm.BooksFolder(), Root / "books/");
  EXPECT_EQ(dm.MoviesFolder(), Root / "movies/");
  EXPECT_EQ(dm.HalvoraConnection.Database(), Root / "db/halvora.sqlite");
  EXPECT_TRUE(fs::is_directory(Root.Path() / "images"));
  // The movies folder is never created by the module, unlike the image and database folders.
  EXPECT_FALSE(fs::exists(Root.Path() / "movies"));
  EXPECT_FALSE(fs::exists(Root.Path() / "books"));
  EXPECT_TRUE(fs::exists(Root.Path() / "db/halvora.sqlite"));

  const auto lines = Capture.Target().PayLoads();
  for (const std::string& expected :
       {"Database Library FileName: " + Root / "db/halvora.sqlite",
        "Image File Folder: " + Root / "images/", "Books Folder: " + Root / "books/",
        "Movies Folder: " + Root / "movies/", std::string("Created database library folder"),
        std::string("Created image file folder"), std::string("Books source folder doesn't exists"),
        std::string("Creating database")})
    EXPECT_EQ(Count(lines, expected), 1) << expected;
  EXPECT_EQ(Count(lines, ".DataModuleCreate"), 2);  // the enter and the exit line

  // The statements' own text is what SQLite keeps in the file.
  const std::string books = Query(dm, "select sql from sqlite_master where name = 'books'", "sql");
  EXPECT_NE(books.find("[id] varchar(30) PRIMARY KEY"), std::string::npos);
  EXPECT_NE(books.find("[added] datetime DEFAULT CURRENT_TIMESTAMP"), std::string::npos);
  EXPECT_NE(Query(dm, "select sql from sqlite_master where name = 'productions'", "sql")
                .find("[fromLibrary] BOOL NOT NULL DEFAULT False"),
            std::string::npos);
  const std::string tasks = Query(dm, "select sql from sqlite_master where name = 'tasks'", "sql");
  EXPECT_NE(tasks.find("[dependsOn] GUID REFERENCES tasks([id])"), std::string::npos);
  EXPECT_NE(tasks.find("WITHOUT ROWID"), std::string::npos);

  // A second module on the existing file opens it instead of creating it.
  THalvoraDataModule second;
  EXPECT_TRUE(Capture.Target().Contains("Opening database"));
}

TEST_F(DataModule, ConfigurationWithoutPathsUsesTheDefaults) {
  WriteConfig(R"({"halvora": {}})");
  THalvoraDataModule dm;
  const std::string drives = Root / "drives";
  // With no "Paths" section, each default is a drive-C path mapped under the drive root, and the
  // database lives in the library folder.
  EXPECT_TRUE(Capture.Target().Contains("Paths are not defined in " + Root / "halvora.conf" + ". Defaults will be used"));
  EXPECT_EQ(dm.LibraryFolder(), drives + "/c/Halvora 4/Library/");
  EXPECT_EQ(dm.BooksFolder(), drives + "/c/KVBBooks/");
  EXPECT_EQ(dm.MoviesFolder(), drives + "/c/KVBMovies/");
  EXPECT_EQ(dm.HalvoraConnection.Database(), drives + "/c/Halvora 4/Library/halvora.sqlite");
  EXPECT_TRUE(fs::exists(drives + "/c/Halvora 4/Library/halvora.sqlite"));
}

TEST_F(DataModule, OldProductionsTableIsUpgradedOnce) {
  {
    fs::create_directories(Root.Path() / "db");
    qtk::TSQLiteConnection old;
    old.SetDatabase(Root / "db/halvora.sqlite");
    // A productions table with only the first three columns and one row, as an older schema would
    // have it.
    old.ExecSQL("create table productions ([id] varchar(30), [produced] DATE, [copies] int);"
                "insert into productions values ('C1', '2020-01-01 00:00:00.000', 3)");
  }
  {
    THalvoraDataModule dm;
    EXPECT_EQ(dm.HalvoraConnection.TableColumns("productions"),
              (std::vector<std::string>{"id", "produced", "copies", "fromLibrary", "folder"}));
    // The existing row gets fromLibrary 0 from the column default, and folder stays NULL.
    EXPECT_EQ(Query(dm, "select * from productions", "fromLibrary"), "0");
    EXPECT_EQ(Query(dm, "select * from productions", "folder"), "<null>");
  }
  THalvoraDataModule again;
  EXPECT_EQ(again.HalvoraConnection.TableColumns("productions").size(), 5u);
  // No creation exception ("DatamoduleCreate" is its context) from a module that finds the columns
  // already there.
  EXPECT_FALSE(Capture.Target().Contains("DatamoduleCreate"));
}

TEST_F(DataModule, ModulesMadeAtOnceUpgradeAnOldTableOnce) {
  fs::create_directories(Root.Path() / "db");
  {
    qtk::TSQLiteConnection old;
    old.SetDatabase(Root / "db/halvora.sqlite");
    old.ExecSQL("create table productions ([id] varchar(30), [produced] DATE, [copies] int)");
  }
  constexpr int Threads = 8;
  std::vector<std::thread> threads;
  // Eight modules created at once all see the old table, yet only one may add the columns.
  for (int t = 0; t < Threads; ++t) threads.emplace_back([] { THalvoraDataModule dm; });
  for (auto& t : threads) t.join();
  THalvoraDataModule dm;
  EXPECT_EQ(dm.HalvoraConnection.TableColumns("productions"),
            (std::vector<std::string>{"id", "produced", "copies", "fromLibrary", "folder"}));
  // Had two modules both added a column, the second would have failed with a duplicate column and
  // logged a creation exception.
  EXPECT_FALSE(Capture.Target().Contains("DatamoduleCreate")) << "no module met a column another had added";
}

// Every producer makes a module when it is made, on the source's thread: a
// wait for DataModuleLock there would stall the source, and a stop, for as
// long as another book's image is copied into the library.
TEST_F(DataModule, AModuleIsMadeWhileABookHoldsTheLibrarysLock) {
  std::promise<void> held, release;
  std::future<void> releasing = release.get_future();
  std::thread book([&] {
    // DataModuleLock is a recursive mutex, held here on another thread until the test releases it
    // or 30 s pass.
    std::lock_guard<std::recursive_mutex> lock(DataModuleLock());
    held.set_value();
    releasing.wait_for(std::chrono::seconds(30));
  });
  // Waits until the lock is really held before any module is made.
  held.get_future().wait();
  auto made = std::async(std::launch::async, [] {
    THalvoraDataModule dm;
    return dm.HalvoraConnection.TableColumns("productions").size();
  });
  // The module is made on a third thread and must finish within 10 s while the lock is held, so
  // creation, upgrade check included, must not take DataModuleLock.
  const bool inTime = made.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Released before the assertions, so the holding thread ends even when the check failed.
  release.set_value();
  book.join();
  EXPECT_TRUE(inTime) << "the module waited for the lock";
  EXPECT_EQ(made.get(), 5u);
  EXPECT_FALSE(Capture.Target().Contains("DatamoduleCreate"));
}

TEST_F(DataModule, UnopenableDatabaseIsLoggedAndEachLaterUseFailsOnItsOwn) {
  // A file where the database folder should be: the folder cannot be created, so the database
  // cannot be opened.
  WriteFileBytes(Root / "notafolder", "x");
  WriteConfig(R"({"Paths": {"Image File Folder": ")" + Root / "images" + R"(", "Books Folder": ")" +
              Root / "books" + R"(", "Database Folder": ")" + Root / "notafolder" + R"("}})");
  THalvoraDataModule dm;
  // The module is still made, only without a connection.
  EXPECT_FALSE(dm.HalvoraConnection.Connected());
  EXPECT_TRUE(Capture.Target().Contains("Failed create database library folder"));
  EXPECT_TRUE(Capture.Target().Contains("Exception Class: EDatabaseError - DatamoduleCreate ("));
  EXPECT_TRUE(Capture.Target().Contains("Database File Name=" + Root / "notafolder/halvora.sqlite"));

  Capture.Target().Clear();
  // AddProduction neither throws nor needs a connection check by the caller: it logs its own
  // exception and message.
  dm.AddProduction("C1", 1, false, "");
  EXPECT_TRUE(Capture.Target().Contains("Exception Class: EDatabaseError - AddProduction ("));
  EXPECT_TRUE(Capture.Target().Contains("Misslyckades lägga till produktionsport för id=C1"));

  Capture.Target().Clear();
  const std::string rmf = WriteRMF("B1", "dc:identifier = C1\r\ndc:title = T\r\n");
  dm.AddBook(*Book(rmf, WriteISO("B1")));
  const auto lines = Capture.Target().PayLoads();
  EXPECT_EQ(Count(lines, "Exception Class: EDatabaseError - AddBook ("), 1);
  // A database failure in AddBook is logged once, with no retry attempts, unlike the image copy
  // failures below.
  EXPECT_EQ(Count(lines, "Attempt="), 0);
}

TEST_F(DataModule, AddBookStoresTheRMFsValuesAndCopiesTheImage) {
  THalvoraDataModule dm;
  // The identifier has blanks around it; its row is looked up as 'C12345', so the value is
  // trimmed.
  const std::string rmf = WriteRMF("B1",
                                   "dc:identifier =  C12345 \r\n"
                                   "dc:title = Röda rummet\r\n"
                                   "dc:creator = August Strindberg\r\n"
                                   "ncc:narrator = Åsa Ödman\r\n"
                                   "dc:description = En roman\r\n"
                                   "ncc:totalTime = 1:02:03\r\n"
                                   "ncc:setInfo = 2 OF 3\r\n"
                                   "dc:format = Daisy 2.02\r\n"
                                   "dc:date = 2024-05-01\r\n"
                                   "dc:language = sv\r\n");
  dm.AddBook(*Book(rmf, WriteISO("B1", std::string(3000, 'x'))));

  const std::string row = "select * from books where id = 'C12345'";
  // Derived values: 1:02:03 becomes 3723 seconds, "2 OF 3" becomes "2 av 3", the date gains a time
  // part, an identifier starting with 'C' gives AUDIO, isofiles holds only the image's file name,
  // size is the image's 3000 bytes, deleted is NULL on a new row, and rmf is the whole file.
  const std::pair<const char*, std::string> expected[] = {
      {"title", "Röda rummet"},    {"author", "August Strindberg"}, {"narrator", "Åsa Ödman"},
      {"description", "En roman"}, {"duration", "3723"},            {"diskset", "2 av 3"},
      {"format", "Daisy 2.02"},    {"date", "2024-05-01 00:00:00.000"}, {"language", "sv"},
      {"type", "AUDIO"},           {"isofiles", "B1.iso"},           {"size", "3000"},
      {"deleted", "<null>"},       {"rmf", ReadFileBytes(rmf)},
  };
  for (const auto& [field, value] : expected) EXPECT_EQ(Query(dm, row, field), value) << field;
  // The duration is stored as text, not as an integer.
  EXPECT_EQ(Query(dm, "select typeof(duration) as t from books", "t"), "text");
  EXPECT_EQ(ReadFileBytes(dm.LibraryFolder() + "B1.iso"), std::string(3000, 'x'));
  EXPECT_TRUE(Capture.Target().Contains("Book was added successfully"));
}

// The local library's entry goes, and with it the book's own image, as
// soon as AddBook returns.
TEST_F(DataModule, TheLibrarysImageIsOnTheDiskWithItsNameWhenAddBookReturns) {
  THalvoraDataModule dm;
  std::vector<std::string> flushes;
  {
    // Records every file and folder flush made while the watch is in scope.
    const platform::TScopedFlushWatch watch([&](platform::TScopedFlushWatch::TFlush AFlush, const std::string& APath) {
      flushes.push_back((AFlush == platform::TScopedFlushWatch::TFlush::File ? "file " : "folder ") + APath);
    });
    dm.AddBook(*Book(WriteRMF("B1", "dc:identifier = C1\r\ndc:title = T\r\n"), WriteISO("B1")));
  }
  // The image file itself is flushed before AddBook returns.
  EXPECT_NE(std::find(flushes.begin(), flushes.end(), "file " + dm.LibraryFolder() + "B1.iso"), flushes.end());
  // The library folder is flushed too, so the image's name is on disk. The folder is named without
  // the trailing slash that LibraryFolder() carries.
  EXPECT_NE(std::find(flushes.begin(), flushes.end(), "folder " + Root / "images"), flushes.end())
      << ::testing::PrintToString(flushes);
}

TEST_F(DataModule, SameBookTwiceRewritesTheRowAndKeepsBothImages) {
  THalvoraDataModule dm;
  dm.AddBook(*Book(WriteRMF("B1", "dc:identifier = C1\r\ndc:title = First\r\nncc:narrator = N\r\n"), WriteISO("B1")));
  const std::string rowid = Query(dm, "select rowid as r from books where id = 'C1'", "r");
  const std::string addedFirst = Query(dm, "select added from books", "added");
  // Same identifier, but a different RMF and image base name.
  dm.AddBook(*Book(WriteRMF("B2", "dc:identifier = C1\r\ndc:title = Second\r\n"), WriteISO("B2", "other")));

  EXPECT_EQ(Query(dm, "select count(*) as n from books", "n"), "1");
  // The row is updated in place, keeping its rowid, instead of a second row being inserted.
  EXPECT_EQ(Query(dm, "select rowid as r from books where id = 'C1'", "r"), rowid);
  EXPECT_EQ(Query(dm, "select * from books", "title"), "Second");
  // A field the new RMF lacks becomes an empty string, not NULL and not the old value.
  EXPECT_EQ(Query(dm, "select * from books", "narrator"), "");
  EXPECT_EQ(Query(dm, "select * from books", "isofiles"), "B2.iso");
  EXPECT_EQ(Query(dm, "select * from books", "deleted"), "0");
  EXPECT_GE(Query(dm, "select added from books", "added"), addedFirst);
  // Both images stay in the library: the old one is not removed when the row moves to the new one.
  EXPECT_TRUE(fs::exists(dm.LibraryFolder() + "B1.iso"));
  EXPECT_TRUE(fs::exists(dm.LibraryFolder() + "B2.iso"));
}

namespace {

// A fake clock that notes, at every sleep, whether another thread could
// take DataModuleLock then.
class TLockProbingClock : public halvora::test::TFakeClock {
 public:
  using halvora::test::TFakeClock::TFakeClock;
  void Sleep(int64_t AMilliSeconds) override {
    // The probe runs on another thread because DataModuleLock is recursive: a try_lock on the
    // sleeping thread would succeed even while that thread holds it.
    const bool free = std::async(std::launch::async, [] {
                        if (!DataModuleLock().try_lock()) return false;
                        DataModuleLock().unlock();
                        return true;
                      }).get();
    // Counts before the real sleep, so the fake clock still advances as usual.
    ++(free ? FreeSleeps : HeldSleeps);
    halvora::test::TFakeClock::Sleep(AMilliSeconds);
  }
  std::atomic<int> HeldSleeps{0};
  std::atomic<int> FreeSleeps{0};
};

}  // namespace

TEST_F(DataModule, ExistingImageNameFailsFiveAttemptsWithTheLockHeld) {
  THalvoraDataModule dm;
  // A different file already under the book's image name in the library: it has other bytes than
  // the book's image.
  WriteFileBytes(dm.LibraryFolder() + "B1.iso", "the library's own");
  auto clock = std::make_shared<TLockProbingClock>(qtk::EncodeDate(2024, 5, 1), 0);
  qtk::TScopedClock scoped(clock);
  const int64_t start = qtk::MonotonicMilliSeconds();

  dm.AddBook(*Book(WriteRMF("B1", "dc:identifier = C1\r\ndc:title = T\r\n"), WriteISO("B1")));

  // Five failed attempts with a sleep after each, at least 10000 ms of fake time in all.
  EXPECT_GE(qtk::MonotonicMilliSeconds() - start, 10000);
  // The lock is kept through every wait, the last one too, so no other thread can use the library
  // mid-retry.
  EXPECT_EQ(clock->HeldSleeps, 5) << "a sleep after every attempt, the fifth included, with the lock held";
  EXPECT_EQ(clock->FreeSleeps, 0);
  const auto lines = Capture.Target().PayLoads();
  EXPECT_EQ(Count(lines, "Exception Class: EInOutError - AddBook ("), 5);
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(Count(lines, "Attempt=" + std::to_string(n)), 1);
  EXPECT_EQ(Count(lines, "Id=C1"), 5);
  EXPECT_EQ(Count(lines, "Name=T"), 5);
  EXPECT_EQ(Count(lines, "Book was added successfully"), 0);
  // The library's own file is never overwritten.
  EXPECT_EQ(ReadFileBytes(dm.LibraryFolder() + "B1.iso"), "the library's own");
  EXPECT_EQ(Query(dm, "select * from books", "title"), "<no row>") << "no attempt placed its image, none kept its row";
}

TEST_F(DataModule, FailedCopyLeavesNoPartialImage) {
  THalvoraDataModule dm;
  auto clock = std::make_shared<halvora::test::TFakeClock>(qtk::EncodeDate(2024, 5, 1), 0);
  qtk::TScopedClock scoped(clock);
  const std::string iso = WriteISO("B1", std::string(200000, 'x'));
  {
    // While the fault is in scope, writing the 200000-byte image fails with ENOSPC.
    platform::TScopedWriteFault diskFull(65536, ENOSPC);
    dm.AddBook(*Book(WriteRMF("B1", "dc:identifier = C1\r\ndc:title = T\r\n"), iso));
  }
  EXPECT_EQ(Count(Capture.Target().PayLoads(), "Attempt="), 5);
  // Every attempt removes what it wrote: neither the final name nor a temporary file is left.
  EXPECT_TRUE(fs::is_empty(dm.LibraryFolder()));  // neither the name nor a temporary file
  EXPECT_EQ(Query(dm, "select * from books", "title"), "<no row>") << "no row names an image that is not there";

  // With the fault gone, the same call stores the whole image.
  dm.AddBook(*Book(WriteRMF("B1", "dc:identifier = C1\r\ndc:title = T\r\n"), iso));
  EXPECT_EQ(ReadFileBytes(dm.LibraryFolder() + "B1.iso").size(), 200000u);
}

// A reader that holds the database keeps the row's commit from its lock:
// every attempt copies the image, writes the row, fails to commit it and
// takes its copy away again, so that no image is left without its row.
TEST_F(DataModule, AnImageWhoseRowCannotBeCommittedLeavesTheLibraryAgain) {
  THalvoraDataModule dm;
  auto clock = std::make_shared<halvora::test::TFakeClock>(qtk::EncodeDate(2024, 5, 1), 0);
  qtk::TScopedClock scoped(clock);
  // A 20 ms busy timeout, so each failing commit gives up quickly.
  dm.HalvoraConnection.SetBusyTimeout(20);
  qtk::TSQLiteConnection reader;
  reader.SetDatabase(dm.HalvoraConnection.Database());
  // An open read transaction keeps a lock on the database, so the module's write cannot commit
  // until the Rollback.
  reader.ExecSQL("BEGIN; SELECT count(*) FROM books");

  // AddBook reports the failure by returning false instead of throwing.
  EXPECT_FALSE(dm.AddBook(*Book(WriteRMF("B1", "dc:identifier = C1\r\ndc:title = T\r\n"), WriteISO("B1"))));
  reader.Rollback();
  const auto lines = Capture.Target().PayLoads();
  EXPECT_EQ(Count(lines, "Exception Class: EDatabaseError - AddBook (database is locked)"), 5)
      << ::testing::PrintToString(lines);
  // Had an attempt left its copy behind, the next attempt would have found the image already
  // there.
  EXPECT_EQ(Count(lines, "The image is in the library already"), 0) << "an attempt found the copy of the one before";
  EXPECT_TRUE(fs::is_empty(dm.LibraryFolder()));
  // Counted after the Rollback, when the reader no longer holds the database.
  EXPECT_EQ(Query(dm, "select count(*) as n from books", "n"), "0");
}

// A run killed after the copy and before the row: the book is stored again.
TEST_F(DataModule, AnImageOfTheBooksOwnSizeFromACutShortRunIsKeptAndGetsItsRow) {
  THalvoraDataModule dm;
  // The same bytes as the book's image, as a run ended between the copy and the row would leave
  // them.
  WriteFileBytes(dm.LibraryFolder() + "B1.iso", "ISO9660 image");
  dm.AddBook(*Book(WriteRMF("B1", "dc:identifier = C1\r\ndc:title = T\r\n"), WriteISO("B1")));
  EXPECT_EQ(Query(dm, "select * from books", "isofiles"), "B1.iso");
  // The existing copy is kept as it is.
  EXPECT_EQ(ReadFileBytes(dm.LibraryFolder() + "B1.iso"), "ISO9660 image");
  EXPECT_TRUE(Capture.Target().Contains("The image is in the library already=" + dm.LibraryFolder() + "B1.iso"));
  // No retry: the image is recognised at once and only the row is written.
  EXPECT_FALSE(Capture.Target().Contains("Attempt="));
}

// A link (the service runs as root), a FIFO (an open would wait for a
// writer) or a folder under the image's name is refused at once with one
// warning, never copied, and no row is written.
TEST_F(DataModule, AnImageThatIsNoRegularFileNeverReachesTheLibrary) {
  THalvoraDataModule dm;
  auto clock = std::make_shared<halvora::test::TFakeClock>(qtk::EncodeDate(2024, 5, 1), 0);
  qtk::TScopedClock scoped(clock);
  WriteFileBytes(Root / "secret", "ROOT ONLY");
  const std::string iso = Root / "books/B1.iso";
  // Each case puts something other than a regular file under the image's name. The link points at
  // a file outside the books folder.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"a link", [&] { fs::create_symlink(Root / "secret", iso); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(iso.c_str(), 0600), 0); }},
      {"a folder", [&] { fs::create_directory(iso); }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    // Clears the previous case's link, FIFO or folder first.
    fs::remove_all(iso);
    make();
    Capture.Target().Clear();
    EXPECT_FALSE(dm.AddBook(*Book(WriteRMF("B1", "dc:identifier = C1\r\ndc:title = T\r\n"), iso)));
    const auto lines = Capture.Target().PayLoads();
    // Refused with exactly one line, before any copy is tried.
    EXPECT_EQ(Count(lines, "The image " + iso + " is not a regular file, the book was not stored in the library"), 1);
    EXPECT_EQ(Count(lines, "Attempt="), 0) << "no attempt could change it";
    EXPECT_TRUE(fs::is_empty(dm.LibraryFolder()));
    EXPECT_EQ(Query(dm, "select count(*) as n from books", "n"), "0");
  }
}

TEST_F(DataModule, TypeFollowsTheIdentifiersFirstLetter) {
  THalvoraDataModule dm;
  // Only an upper-case 'C' gives AUDIO; a lower-case 'c', any other letter and an empty identifier
  // all give MOVIE.
  const std::pair<const char*, const char*> cases[] = {{"C1", "AUDIO"}, {"c2", "MOVIE"}, {"X3", "MOVIE"}, {"", "MOVIE"}};
  int n = 0;
  for (const auto& [id, type] : cases) {
    // A different base name for each book, so no image meets an earlier one's name in the library.
    const std::string base = "T" + std::to_string(n++);
    // An overload that takes the values directly instead of reading them from the RMF; the RMF and
    // image only give the book its paths.
    dm.AddBook(id, "Title", "", "", "", "", "", "", 0, 0, *Book(WriteRMF(base, ""), WriteISO(base)));
    EXPECT_EQ(Query(dm, std::string("select type from books where id = '") + id + "'", "type"), type) << id;
  }
}

// AddBook tells its caller whether the book reached the library, so that a
// book that did not is kept; the reason is in the log.
TEST_F(DataModule, AddBookSaysWhetherTheBookWasStoredAndWhyNot) {
  auto clock = std::make_shared<halvora::test::TFakeClock>(qtk::EncodeDate(2024, 5, 1), 0);
  qtk::TScopedClock scoped(clock);
  const std::string good = "[MergeMetaData]\r\ndc:identifier = C1\r\ndc:title = T\r\n";
  const std::string rmf = Root / "books/B1.rmf";
  // Captures AText by value, since the returned lambda runs after writeRMF's call has ended.
  const auto writeRMF = [&](const std::string& AText) { return [&, AText] { WriteFileBytes(rmf, AText); }; };
  const struct {
    const char* Name;
    std::function<void()> Make;  // before the module is made
    int Fault;                   // errno of every image copy while AddBook runs, 0 for none
    bool Stored;
    std::string Why;             // a line that says why not
  } cases[] = {
      {"a book", writeRMF(good), 0, true, "Book was added successfully"},
      {"a blank title", writeRMF("[MergeMetaData]\r\ndc:identifier = C1\r\ndc:title =  \r\n"), 0, false,
       "The RMF file " + rmf + " has no title (dc:title), the book was not stored in the library"},
      {"no sections", writeRMF("dc:identifier = C1\r\ndc:title = T\r\n"), 0, false,
       "The RMF file " + rmf + " has no section MergeMetaData, the book was not stored in the library"},
      {"no RMF file", [] {}, 0, false,
       "The RMF file " + rmf + " does not exist, the book was not stored in the library"},
      {"an RMF file that is a FIFO", [&] { ASSERT_EQ(::mkfifo(rmf.c_str(), 0600), 0); }, 0, false,
       "Exception Class: FileError - AddBook ("},
      {"a full library disk", writeRMF(good), ENOSPC, false, "No space left on device"},
      {"a read-only library disk", writeRMF(good), EROFS, false, "Read-only file system"},
      {"halvora.sqlite that is no database",
       [&] { WriteFileBytes(rmf, good); WriteFileBytes(Root / "db/halvora.sqlite", std::string(4096, 'x')); }, 0,
       false, "Exception Class: EDatabaseError - AddBook ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from empty books, images and db folders, so nothing is carried over from
    // the case before.
    for (const char* folder : {"books", "images", "db"}) fs::remove_all(Root.Path() / folder);
    fs::create_directories(Root.Path() / "books");
    fs::create_directories(Root.Path() / "db");
    // Runs before the module is made, so the corrupt database file is what the module opens.
    c.Make();
    THalvoraDataModule dm;
    const std::string iso = WriteISO("B1", std::string(10000, 'x'));
    Capture.Target().Clear();
    std::optional<platform::TScopedWriteFault> fault;
    // EROFS is set to fail from the first write (0), the other errno after 4096.
    if (c.Fault != 0) fault.emplace(c.Fault == EROFS ? 0 : 4096, c.Fault);
    EXPECT_EQ(dm.AddBook(*Book(rmf, iso)), c.Stored);
    // The fault ends before the checks, so reading files for them is not affected.
    fault.reset();
    EXPECT_TRUE(Capture.Target().Contains(c.Why)) << ::testing::PrintToString(Capture.Target().PayLoads());
    EXPECT_EQ(fs::exists(Root.Path() / "images/B1.iso"), c.Stored);
    // Only these cases can be queried; in the others the database may be unreadable, and no copy
    // was tried.
    if (c.Fault != 0 || c.Stored) {
      // A row only beside its image in the library: a failed copy leaves none.
      EXPECT_EQ(Query(dm, "select count(*) as n from books", "n"), c.Stored ? "1" : "0");
    }
    // The book's own image is unchanged in every case, whatever happened to the library copy.
    EXPECT_EQ(ReadFileBytes(iso), std::string(10000, 'x')) << "the book's own image is untouched";
  }
}

// Whatever rights the delivered image carries, the library's copy has those
// of a new file, rw-r--r--, and never more than the umask lets through.
TEST_F(DataModule, TheLibrarysImageHasTheModeOfANewFile) {
  THalvoraDataModule dm;
  const struct {
    mode_t Source, Umask, Stored;
  } cases[] = {
      {0600, 0, 0644}, {0755, 0, 0644}, {04755, 0, 0644}, {0666, 0, 0644}, {0644, 022, 0644}, {0666, 077, 0600},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string base = "M" + std::to_string(n++);
    SCOPED_TRACE(base);
    const std::string iso = WriteISO(base);
    fs::permissions(iso, static_cast<fs::perms>(c.Source));
    // The umask is process-wide; it is restored right after AddBook, before any ASSERT could leave
    // the test with it changed.
    const mode_t before = ::umask(c.Umask);
    const bool stored = dm.AddBook(*Book(WriteRMF(base, "dc:identifier = " + base + "\r\ndc:title = T\r\n"), iso));
    ::umask(before);
    ASSERT_TRUE(stored);
    struct stat st {};
    ASSERT_EQ(::stat((dm.LibraryFolder() + base + ".iso").c_str(), &st), 0);
    // 07777 keeps the permission bits together with setuid, setgid and sticky, so a set-id bit
    // that carried over would show.
    EXPECT_EQ(st.st_mode & 07777, c.Stored) << std::oct << (st.st_mode & 07777);
  }
}

TEST(RMFValues, TotalTimeInWholeSeconds) {
  // h:mm:ss with blanks trimmed and hours past 24 allowed. Two fields are hours and minutes:
  // "10:30" is 10 * 3600 + 30 * 60 = 37800. A fractional second is dropped. Minutes or seconds of
  // 60 or more, trailing text, a sign or a single number give 0.
  const std::pair<const char*, int32_t> cases[] = {
      {"1:02:03", 3723}, {"01:02:03", 3723}, {" 00:00:59 ", 59}, {"10:30", 37800},   {"1:02:03.75", 3723},
      {"23:59:59", 86399}, {"24:00:00", 86400}, {"25:30:00", 91800}, {"", 0},         {"abc", 0},
      {"1:60:00", 0},    {"1:02:61", 0},    {"1:02:03x", 0},   {"-1:00:00", 0},   {"12", 0},
  };
  for (const auto& [text, seconds] : cases) EXPECT_EQ(TotalTimeToSeconds(text), seconds) << text;
}

TEST(RMFValues, SetInfoAndDate) {
  EXPECT_EQ(SetInfoToDiskset("2 OF 3"), "2 av 3");
  EXPECT_EQ(SetInfoToDiskset(" 1 of 2 "), "1 av 2");
  // "of" is replaced in any case, anywhere in the text, so "Offer" becomes "avfer".
  EXPECT_EQ(SetInfoToDiskset("Offer"), "avfer");
  EXPECT_EQ(RMFDateToDateTime("2024-05-01"), qtk::EncodeDate(2024, 5, 1));
  // Only a complete YYYY-MM-DD is read; anything else, trailing text included, gives 0.0.
  for (const char* unreadable : {"", "1 maj 2024", "2024-13-01", "2024-05-01 extra", "01/05/2024"})
    EXPECT_EQ(RMFDateToDateTime(unreadable), 0.0) << unreadable;
}

TEST_F(DataModule, UnreadableDateIsStoredAsDayZero) {
  THalvoraDataModule dm;
  dm.AddBook(*Book(WriteRMF("B1", "dc:identifier = C1\r\ndc:title = T\r\ndc:date = someday\r\n"), WriteISO("B1")));
  // An unreadable date is stored as 0.0, which reads as 1899-12-30.
  EXPECT_EQ(Query(dm, "select date from books", "date"), "1899-12-30 00:00:00.000");
  EXPECT_EQ(Query(dm, "select date(date) as d from books", "d"), "1899-12-30");
}

TEST_F(DataModule, AddProductionStoresTodayAndANullFolderForBlanks) {
  THalvoraDataModule dm;
  qtk::TScopedClock scoped(std::make_shared<halvora::test::TFakeClock>(qtk::EncodeDateTime(2024, 5, 1, 15, 30, 0, 0)));
  // A folder of only blanks is stored as NULL, while a non-blank folder is kept with its blanks.
  dm.AddProduction("C1", 3, true, "   ");
  dm.AddProduction("C2", 1, false, " Filial ");
  EXPECT_EQ(Query(dm, "select * from productions where id = 'C1'", "produced"), "2024-05-01 00:00:00.000");
  EXPECT_EQ(Query(dm, "select * from productions where id = 'C1'", "copies"), "3");
  EXPECT_EQ(Query(dm, "select * from productions where id = 'C1'", "fromLibrary"), "1");
  EXPECT_EQ(Query(dm, "select * from productions where id = 'C1'", "folder"), "<null>");
  EXPECT_EQ(Query(dm, "select * from productions where id = 'C2'", "fromLibrary"), "0");
  EXPECT_EQ(Query(dm, "select * from productions where id = 'C2'", "folder"), " Filial ");
  EXPECT_TRUE(Capture.Target().Contains("Adding production record=C1"));
}

// A job taken up again after a kill right after its record: counted once.
TEST_F(DataModule, AProductionIsRecordedOncePerJobNumber) {
  THalvoraDataModule dm;
  const std::string job = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  dm.AddProduction("C1", 2, false, "", job);
  dm.AddProduction("C1", 2, false, "", job);
  dm.AddProduction("C1", 2, false, "", "0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9");
  dm.AddProduction("C1", 2, false, "");
  dm.AddProduction("C1", 2, false, "");
  // Two calls with the same job number make one row, and another job number makes a second. Calls
  // without a job number are never matched, so both add a row: 1 + 1 + 2 = 4.
  EXPECT_EQ(Query(dm, "select count(*) as n from productions", "n"), "4");
  EXPECT_TRUE(Capture.Target().Contains("The production of the job is recorded already=" + job));
}

TEST_F(DataModule, EightThreadsMakeModulesAndAddProductionsAtOnce) {
  constexpr int Threads = 8, PerThread = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([t] {
      THalvoraDataModule dm;
      // Each thread has its own module and id, and all write to the same file at once.
      for (int i = 0; i < PerThread; ++i) dm.AddProduction("T" + std::to_string(t), i, false, "");
    });
  }
  for (auto& t : threads) t.join();
  THalvoraDataModule dm;
  EXPECT_EQ(Query(dm, "select count(*) as n from productions", "n"), std::to_string(Threads * PerThread));
  EXPECT_EQ(Query(dm, "select count(distinct id) as n from productions", "n"), std::to_string(Threads));
  // No insert failed under contention, not even one that was later retried.
  EXPECT_FALSE(Capture.Target().Contains("Exception Class"));
}

TEST_F(DataModule, ModuleMadeOnOneThreadIsUsedAndFreedOnAnother) {
  auto dm = std::make_unique<THalvoraDataModule>();
  std::thread([&] {
    // Used and destroyed on a thread other than the one that made it.
    dm->AddProduction("C1", 1, false, "");
    dm.reset();
  }).join();
  THalvoraDataModule check;
  // A new module sees the committed row.
  EXPECT_EQ(Query(check, "select count(*) as n from productions", "n"), "1");
}

TEST_F(DataModule, AddMovieReplacesTheWholeRow) {
  THalvoraDataModule dm;
  // The movie reuses the book's identifier, so AddMovie meets an existing row.
  dm.AddBook(*Book(WriteRMF("B1", "dc:identifier = M1\r\ndc:title = Old\r\nncc:narrator = N\r\n"), WriteISO("B1")));
  dm.AddMovie("M1", "Filmen", "Regissör", qtk::EncodeTime(1, 30, 0, 0), "/somewhere/M1.iso");
  EXPECT_EQ(Query(dm, "select * from books", "title"), "Filmen");
  EXPECT_EQ(Query(dm, "select * from books", "type"), "MOVIE");
  EXPECT_EQ(Query(dm, "select * from books", "narrator"), "<null>");
  // The duration is stored as a time value on day zero, not as seconds.
  EXPECT_EQ(Query(dm, "select * from books", "duration"), "1899-12-30 01:30:00.000");
  // isofiles holds the full path as given, not only a file name.
  EXPECT_EQ(Query(dm, "select * from books", "isofiles"), "/somewhere/M1.iso");
  // A new RMF text is written from the movie's values.
  EXPECT_NE(Query(dm, "select * from books", "rmf").find("dc:title = Filmen\r\n"), std::string::npos);
  EXPECT_NE(Query(dm, "select * from books", "added"), "<null>");
  EXPECT_TRUE(Capture.Target().Contains("AddMovie"));
}

TEST_F(DataModule, ATargetThatFailsOnExitLinesEndsNeitherAddMovieNorTheProgram) {
  THalvoraDataModule dm;
  // This target fails on every exit-method line.
  halvora::test::TScopedLogTarget failing(
      std::make_shared<halvora::test::TFailingLogTarget>(qtk::TLogLevel::ExitMethod));
  // The failing target does not reach the caller.
  EXPECT_NO_THROW(dm.AddMovie("M1", "Filmen", "Regissör", qtk::EncodeTime(1, 30, 0, 0), "/somewhere/M1.iso"));
  EXPECT_EQ(Query(dm, "select * from books", "title"), "Filmen");
  // The other targets still get the exit line.
  EXPECT_TRUE(Capture.Target().Contains("-Exit method AddMovie of class THalvoraDataModule - AddMovie"));
}

// A NUL ends the text for many readers of the database: a value with one is
// stored with a blank in its place, as the device files have it.
TEST_F(DataModule, ANulInAValueIsStoredAsABlank) {
  THalvoraDataModule dm;
  // The explicit length 37 keeps the whole literal, with the NUL after "R"; without it the string
  // would end there.
  EXPECT_TRUE(dm.AddBook(*Book(WriteRMF("B1", std::string("dc:identifier = C1\r\ndc:title = R\0da\r\n", 37)),
                               WriteISO("B1"))));
  EXPECT_EQ(Query(dm, "select title from books", "title"), "R da");
  // The NUL is replaced in the stored RMF text as well as in the title.
  EXPECT_EQ(Query(dm, "select rmf from books", "rmf").find('\0'), std::string::npos);
}

TEST_F(DataModule, ProduceBookPutsTheImageAndThenItsRMFIntoTheBooksFolder) {
  THalvoraDataModule dm;
  dm.AddBook(*Book(WriteRMF("B1", "dc:identifier = C1\r\ndc:title = Röda rummet\r\n"), WriteISO("B1", "image")));
  // The books folder is removed after the book is stored, so ProduceBook must work from the
  // library alone.
  fs::remove_all(Root.Path() / "books");

  // Without a books folder the image cannot be copied, and no RMF appears.
  EXPECT_ANY_THROW(dm.ProduceBook("C1", 4));
  // The image is copied first, so a failed copy leaves no RMF naming an image that is not there.
  EXPECT_FALSE(fs::exists(Root.Path() / "books/B1.rmf"));

  fs::create_directories(Root.Path() / "books");
  dm.ProduceBook("C1", 4);
  EXPECT_EQ(ReadFileBytes(Root / "books/B1.iso"), "image");
  const std::string rmf = Root / "books/B1.rmf";
  EXPECT_EQ(platform::ReadIniString(rmf, "MergeMetaData", "dc:title", ""), "Röda rummet");
  // The copies come from the call; the stored RMF said 2.
  EXPECT_EQ(platform::ReadIniString(rmf, "DDP", "copies", ""), "4");
  // An AUDIO book is written as CDR.
  EXPECT_EQ(platform::ReadIniString(rmf, "DDP", "mediaType", ""), "CDR");
  EXPECT_EQ(platform::ReadIniString(rmf, "DDP", "FromLibrary", ""), "1");
  // The RMF is made under a name starting with '.', and none is left over after success.
  for (const auto& entry : fs::directory_iterator(Root.Path() / "books"))
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

// The RMF is made under a hidden name; what cannot be cleared there is told.
TEST_F(DataModule, ProduceBookLogsAWorkFileItCannotRemove) {
  THalvoraDataModule dm;
  const std::string rmf = WriteRMF("B1", "dc:identifier = C1\r\ndc:title = T\r\n");
  dm.AddBook(*Book(rmf, WriteISO("B1", "image")));
  const std::string before = ReadFileBytes(rmf);
  // The hidden work name the RMF is written under, here occupied by a folder.
  const std::string work = Root / "books/.B1.rmf.new";
  fs::create_directories(work);
  EXPECT_ANY_THROW(dm.ProduceBook("C1", 1));
  // The existing RMF keeps its bytes when the work file cannot be written.
  EXPECT_EQ(ReadFileBytes(rmf), before) << "no RMF from a work file that was never written";
  EXPECT_TRUE(fs::is_directory(work));
  EXPECT_TRUE(Capture.Target().Has(qtk::TLogLevel::Warning, "Could not remove " + work + ": "));
}

TEST_F(DataModule, ProduceBookWithoutRMFTextWritesTheKeysAndSkipsAMissingImage) {
  THalvoraDataModule dm;
  // Rows without rmf text, so ProduceBook must write the keys from the columns. M2's image is
  // never written, and M3 has no image at all.
  dm.HalvoraConnection.ExecSQL(
      "insert into books ([id], [title], [author], [narrator], [type], [isofiles]) "
      "values ('M1', 'Filmen', 'A', 'N', 'MOVIE', 'M1.iso'), ('M2', 'Borta', 'A', 'N', 'MOVIE', 'M2.iso'),"
      " ('M3', 'Tom', 'A', 'N', 'MOVIE', null)");
  WriteFileBytes(dm.LibraryFolder() + "M1.iso", "movie");
  dm.ProduceBook("M1", 2);
  const std::string rmf = Root / "books/M1.rmf";
  EXPECT_EQ(platform::ReadIniString(rmf, "MergeMetaData", "dc:identifier", ""), "M1");
  EXPECT_EQ(platform::ReadIniString(rmf, "MergeMetaData", "dc:publisher", ""), "KVB");
  EXPECT_EQ(platform::ReadIniString(rmf, "MergeMetaData", "ncc:narrator", ""), "N");
  // A MOVIE is written as DVDR.
  EXPECT_EQ(platform::ReadIniString(rmf, "DDP", "mediaType", ""), "DVDR");

  dm.ProduceBook("M2", 1);
  EXPECT_FALSE(fs::exists(Root.Path() / "books/M2.rmf"));
  // A missing image is logged without throwing, and no RMF is written.
  EXPECT_TRUE(Capture.Target().Contains("Bokfilen för Borta kunde inte hittas"));
  // A NULL isofiles throws instead.
  EXPECT_THROW(dm.ProduceBook("M3", 1), qtk::Exception);
  // An unknown identifier neither throws nor writes anything.
  EXPECT_NO_THROW(dm.ProduceBook("nobody", 1));
}

TEST_F(DataModule, ProduceMovieCopiesTheImageAndWritesAVideoRMF) {
  THalvoraDataModule dm;
  const std::string image = Root / "store/M1.iso";
  WriteFileBytes(image, "movie");
  dm.AddMovie("M1", "Filmen", "Regissör", qtk::EncodeTime(1, 30, 0, 0), image);
  // An empty image argument falls back to the path stored by AddMovie.
  dm.ProduceMovie("M1", "", 3);
  EXPECT_EQ(ReadFileBytes(Root / "books/M1.iso"), "movie");
  const std::string rmf = Root / "books/M1.rmf";
  // The duration is written back as hh:mm:ss.
  EXPECT_EQ(platform::ReadIniString(rmf, "MergeMetaData", "ncc:totalTime", ""), "01:30:00");
  EXPECT_EQ(platform::ReadIniString(rmf, "DDP", "copies", ""), "3");
  EXPECT_EQ(platform::ReadIniString(rmf, "DDP", "mediaType", ""), "DVDR");

  dm.HalvoraConnection.ExecSQL("update books set isofiles = null");
  try {
    // With no stored path, an image argument of only blanks counts as none.
    dm.ProduceMovie("M1", "  ", 1);
    FAIL();
  } catch (const qtk::Exception& e) {
    EXPECT_EQ(e.Message(), "Skivavbildningsfilen inte angiven");
  }
  try {
    dm.ProduceMovie("M1", Root / "store/none.iso", 1);
    FAIL();
  } catch (const qtk::Exception& e) {
    EXPECT_EQ(e.Message(), "Skivavbildningsfilen finns inte: " + Root / "store/none.iso");
  }
}

TEST_F(DataModule, TasksAreStoredAndTheDueOnesListed) {
  // SQLite's own clock decides which tasks are due, so the times written
  // come from the real clock too.
  qtk::TScopedClock realTime(nullptr);
  THalvoraDataModule dm;
  const qtk::TDateTime now = qtk::Now();
  dm.AddTask("COPY", {"a", "b"});
  // TDateTime counts days, so now + 1 is one day ahead and now - 1 one day back.
  dm.AddTask("LATER", {}, now + 1);
  const std::string first = Query(dm, "select id from tasks where command = 'COPY'", "id");
  // AFTER is already due by time but depends on COPY.
  dm.AddTask("AFTER", {"x"}, now - 1, qtk::TGUID::Parse(first));

  // Each parameter is followed by CR LF, the last one included; an empty list stores an empty
  // string.
  EXPECT_EQ(Query(dm, "select params from tasks where command = 'COPY'", "params"), "a\r\nb\r\n");
  EXPECT_EQ(Query(dm, "select params from tasks where command = 'LATER'", "params"), "");
  EXPECT_EQ(Query(dm, "select dependsOn from tasks where command = 'AFTER'", "dependsOn"), first);
  EXPECT_EQ(Query(dm, "select dependsOn from tasks where command = 'COPY'", "dependsOn"), "<null>");
  EXPECT_EQ(qtk::TGUID::Parse(first).ToString(), first);  // braces, upper case

  auto due = [&] {
    std::vector<std::string> commands;
    dm.qryGetTasksToExecute.Open();
    for (; !dm.qryGetTasksToExecute.Eof(); dm.qryGetTasksToExecute.Next())
      commands.push_back(dm.qryGetTasksToExecute.FieldByName("command").AsString());
    return commands;
  };
  // LATER is not due yet, and AFTER waits for COPY, which has not been performed.
  EXPECT_EQ(due(), std::vector<std::string>{"COPY"});
  dm.HalvoraConnection.ExecSQL("update tasks set performed = '2024-01-01 00:00:00.000' where command = 'COPY'");
  // Once COPY has a performed time it drops out, and AFTER becomes due.
  EXPECT_EQ(due(), std::vector<std::string>{"AFTER"});
}

TEST_F(DataModule, VerbCallsOperationsByNameAndCount) {
  THalvoraDataModule dm;
  // The verb's name is matched without regard to case.
  EXPECT_TRUE(dm.Verb("addproduction", {qtk::Variant("C9"), qtk::Variant(2), qtk::Variant(true), qtk::Variant("")})
                  .IsEmpty());
  EXPECT_EQ(Query(dm, "select * from productions", "id"), "C9");
  EXPECT_TRUE(dm.Verb("AddProduction", {qtk::Variant("C9")}).IsEmpty());
  EXPECT_TRUE(dm.Verb("NoSuchVerb").IsEmpty());
  // A single parameter string is stored as given, plus a trailing CR LF.
  dm.Verb("AddTask", {qtk::Variant("CMD"), qtk::Variant("p1\r\np2")});
  EXPECT_EQ(Query(dm, "select params from tasks", "params"), "p1\r\np2\r\n");
  EXPECT_EQ(Query(dm, "select count(*) as n from productions", "n"), "1");
}

// The next book's producers make their data modules while a long image copy
// of the library runs: they must not wait for it.
TEST_F(DataModule, AModuleIsMadeWhileABooksImageIsCopied) {
  THalvoraDataModule dm;
  bool probed = false;
  bool inTime = false;
  std::future<size_t> made;
  {
    // The first file flush happens inside AddBook's image copy on this thread; the callback makes
    // another module there and waits up to 3 s for it.
    const platform::TScopedFlushWatch watch([&](platform::TScopedFlushWatch::TFlush AFlush, const std::string&) {
      // The probe runs only once, at the first file flush.
      if (probed || AFlush != platform::TScopedFlushWatch::TFlush::File) return;
      probed = true;
      made = std::async(std::launch::async, [] {
        THalvoraDataModule other;
        return other.HalvoraConnection.TableColumns("productions").size();
      });
      inTime = made.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    });
    EXPECT_TRUE(dm.AddBook(*Book(WriteRMF("B1", "dc:identifier = C1\r\ndc:title = T\r\n"), WriteISO("B1"))));
  }
  ASSERT_TRUE(probed);
  // get() rethrows anything thrown while the other module was made.
  made.get();
  EXPECT_TRUE(inTime) << "a module made during the image copy waited for it";
}
