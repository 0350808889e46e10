// The local library producer, made through the producer-type registry as
// the source makes it and run on its own thread: what it stores, where its
// lock entry goes, and what it leaves alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HalvoraDataModuleUnit.h"
#include "LocalLibraryThreadUnit.h"
#include "LockFileUnit.h"
#include "LogCapture.h"
#include "QTK.SQLite.h"
#include "ServiceFolder.h"
#include "TestEnv.h"
#include "Wait.h"
#include "files/FileCopy.h"
#include "inifile/IniFile.h"

using namespace halvora;
using halvora::test::ReadLockFile;
using halvora::test::ReadLockFileWorkers;
using namespace std::chrono_literals;
using halvora::test::ReadFileBytes;
using halvora::test::TCaptureLogTarget;
using halvora::test::TScopedEnv;
using halvora::test::TScopedLogCapture;
using halvora::test::TServiceFolder;
using halvora::test::WriteFileBytes;
using qtk::TLogLevel;

namespace {

// UTF-8 with a mark, as the add-on delivers it; the title's letters must
// reach the database unchanged.
const char* const BookRMF =
    "\xEF\xBB\xBF[MergeMetaData]\r\n"
    "dc:identifier=C12345\r\n"
    "dc:title=Hämtad från Åland och Öland\r\n"
    "dc:creator=Strindberg, August\r\n"
    "ncc:totalTime=1:02:03\r\n"
    "[DDP]\r\n"
    "copies=3\r\n"
    "FromLibrary=1\r\n";

const std::string Image = std::string("ISO\0IMAGE\xFF", 10) + std::string(70000, 'x');

class LocalLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program fills the registry in main; the test program once here.
    static std::once_flag registered;
    std::call_once(registered, [] {
      if (!ProducerTypes().Find(LocalLibraryProducerTypeId)) RegisterLocalLibraryProducerType();
    });
    WriteConfig(nullptr);
  }

  // halvora.conf with the producer L1; "Paths" as the service folder has it,
  // or AImageFolder as its "Image File Folder" (null: no such member).
  void WriteConfig(const TJsonObject& AImageFolder, bool AOwnPaths = false) {
    TJsonObject config = TJsonObject::parse(R"({"Sources": {"S1": {"Active": true}},
        "Producers": {"L1": {"Type": "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}", "Active": true}}})");
    config["Producers"]["L1"]["Work Folder"] = FFolder / "Work";
    if (AOwnPaths) {
      config["Paths"] = {{"Database Folder", FFolder / "Library"}, {"Books Folder", FFolder.BooksFolder()}};
      if (!AImageFolder.is_null()) config["Paths"]["Image File Folder"] = AImageFolder;
    }
    FFolder.WriteConfig(config);
  }

  // A locked book in the books folder under its GUID name, as the source
  // hands it over.
  void WriteBook(const std::string& ARMF) {
    const std::string base = FFolder.BooksFolder() + "/" + FBase;
    FRMF = base + ".rmf";
    FISO = base + ".iso";
    FLock = base + ".processing";
    WriteFileBytes(FRMF, ARMF);
    WriteFileBytes(FISO, Image);
    platform::WriteIniString(FLock, "Workers", "S1", "2024-05-01 10:00:00");
  }

  std::shared_ptr<TLocalLibraryThread> Make() {
    qtk::TValueListClass params;
    params.AddValue("RMFFileName", FRMF);
    params.AddValue("ISOFileName", FISO);
    params.AddValue("LockFileName", FLock);
    params.AddValue("Copies", 3);
    params.AddValue("MediaType", "CDR");
    const TProducerThreadType type = ProducerTypes().Find(LocalLibraryProducerTypeId);
    if (!type) return nullptr;
    return std::dynamic_pointer_cast<TLocalLibraryThread>(type(nullptr, "L1", "S1", params, halvora::test::BookOf(params)));
  }

  static void Run(const std::shared_ptr<TLocalLibraryThread>& AProducer) {
    AProducer->StartThread();
    ASSERT_TRUE(AProducer->WaitFor(10000));
  }

  std::vector<std::string> Workers() const {
    std::vector<std::string> entries;
    for (const auto& e : ReadLockFileWorkers(FLock).Entries) entries.push_back(e.Key + "=" + e.Value);
    return entries;
  }

  int64_t RowCount(const std::string& ATable) {
    qtk::TSQLiteConnection connection;
    connection.SetDatabase(FFolder.DatabaseFile());
    qtk::TSQLiteQuery query(&connection, "select count(*) as n from " + ATable);
    query.Open();
    return query.FieldByName("n").AsInteger();
  }

  std::vector<std::string> LibraryFiles() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(FFolder.Path() / "Library"))
      if (e.path().extension() != ".sqlite") names.push_back(e.path().filename().string());
    return names;
  }

  TServiceFolder FFolder;
  TScopedLogCapture FCapture;
  TCaptureLogTarget& FLog = FCapture.Target();
  std::string FBase = "{5C7E6B1A-9F3D-4E2B-A1C8-0D4F7E9B2A63}";
  std::string FRMF, FISO, FLock;
};

}  // namespace

TEST_F(LocalLibrary, StoresTheBookAndItsImageAndHoldsItsEntryUntilBothAreDone) {
  WriteBook(BookRMF);
  auto producer = Make();
  ASSERT_TRUE(producer) << "registered under its type";
  EXPECT_EQ(producer->ImageFileFolder(), FFolder / "Library");
  EXPECT_EQ(FLog.Count(TLogLevel::Information, "Image File Folder=" + FFolder / "Library"), 1);
  EXPECT_EQ(Workers(), (std::vector<std::string>{"S1=2024-05-01 10:00:00", "L1=2024-05-01 10:20:30"}));

  // While the library is busy with another book, the producer waits in
  // AddBook with its entry written again at the current time.
  FFolder.Clock().Advance(60 * 60 * 1000);
  {
    std::unique_lock<std::recursive_mutex> busy(DataModuleLock());
    producer->StartThread();
    halvora::test::WaitUntil([&] { return Workers().back() == "L1=2024-05-01 11:20:30"; }, 10s);
    EXPECT_EQ(Workers(), (std::vector<std::string>{"S1=2024-05-01 10:00:00", "L1=2024-05-01 11:20:30"}));
    EXPECT_EQ(FLog.Count(TLogLevel::Information, "Adding book to library=" + FBase + ".iso"), 1);
  }
  ASSERT_TRUE(producer->WaitFor(10000));

  EXPECT_EQ(Workers(), (std::vector<std::string>{"S1=2024-05-01 10:00:00"}));
  EXPECT_EQ(FLog.Count(TLogLevel::Information, "Add lock entry: TLocalLibraryThread"), 2);
  EXPECT_EQ(FLog.Count(TLogLevel::Information, "Remove lock entry: TLocalLibraryThread"), 2);
  EXPECT_EQ(FLog.Count(TLogLevel::Warning, "WorkerId doesn't exists in Lock File"), 1) << "the base Cleanup's";
  EXPECT_EQ(FLog.Count(TLogLevel::Information, "Book was added successfully"), 1);

  qtk::TSQLiteConnection connection;
  connection.SetDatabase(FFolder.DatabaseFile());
  qtk::TSQLiteQuery book(&connection, "select * from books");
  book.Open();
  ASSERT_FALSE(book.Eof());
  EXPECT_EQ(book.FieldByName("id").AsString(), "C12345");
  EXPECT_EQ(book.FieldByName("title").AsString(), "Hämtad från Åland och Öland");
  EXPECT_EQ(book.FieldByName("rmf").AsString(), std::string(BookRMF).substr(3));
  EXPECT_EQ(book.FieldByName("isofiles").AsString(), FBase + ".iso");
  EXPECT_EQ(book.FieldByName("size").AsInteger(), static_cast<int64_t>(Image.size()));
  EXPECT_EQ(book.FieldByName("duration").AsString(), "3723");
  EXPECT_EQ(ReadFileBytes(FFolder / ("Library/" + FBase + ".iso")), Image);
  EXPECT_EQ(ReadFileBytes(FISO), Image) << "the book's own image stays for the source";
  EXPECT_EQ(RowCount("productions"), 0) << "copies and FromLibrary in the RMF write no production record";
  EXPECT_FALSE(std::filesystem::exists(producer->BaseWorkFolder() + "/" + producer->JobNo()))
      << "Prepare makes no work folder";
}

TEST_F(LocalLibrary, WithoutAnImageFolderItSkipsTheBook) {
  // The data module's default folder lies under this drive root.
  TScopedEnv env;
  env.Set("HALVORA_DRIVE_ROOT", FFolder / "drives");
  int run = 0;
  for (const TJsonObject& folder : {TJsonObject(nullptr), TJsonObject("")}) {
    SCOPED_TRACE(folder.dump());
    ++run;
    WriteConfig(folder, true);
    WriteBook(BookRMF);
    auto producer = Make();
    ASSERT_TRUE(producer);
    EXPECT_EQ(producer->ImageFileFolder(), "");
    EXPECT_EQ(FLog.Count(TLogLevel::Information, "Image File Folder="), run);
    Run(producer);

    EXPECT_EQ(FLog.Count(TLogLevel::Information, "Local Library folder not set, skipping"), run);
    EXPECT_FALSE(FLog.Has(TLogLevel::Information, "Adding book to library"));
    EXPECT_FALSE(FLog.Has(TLogLevel::Warning, "WorkerId doesn't exists in Lock File"));
    EXPECT_EQ(Workers(), (std::vector<std::string>{"S1=2024-05-01 10:00:00"})) << "the base Cleanup removed it";
    EXPECT_EQ(RowCount("books"), 0);
    EXPECT_EQ(RowCount("productions"), 0);
    const std::filesystem::path defaultFolder = FFolder.Path() / "drives/c/Halvora 4/Library";
    EXPECT_TRUE(!std::filesystem::exists(defaultFolder) || std::filesystem::is_empty(defaultFolder));
  }
}

// A book that does not reach the library is kept: its entry stays, so the
// source never takes it for a finished one, and the log says why. One that
// the library refuses by what it is stays for an operator ("ended"); one
// whose store failed is tried again at the source's next cycle ("waiting").
TEST_F(LocalLibrary, ABookThatIsNotStoredKeepsItsEntryAndStays) {
  const std::string noTitle = "[MergeMetaData]\r\ndc:identifier=C777\r\ndc:title=   \r\n[DDP]\r\nFromLibrary=\r\n";
  const struct {
    const char* Name;
    std::string RMF;
    std::function<void()> Make;  // the fault of the environment, before the producer is made
    int Fault;                   // errno of every image copy while it runs, 0 for none
    std::string Why;
    bool Refused = false;  // by what the book is: no later try stores it
  } cases[] = {
      {"a blank title", noTitle, [] {}, 0, "has no title (dc:title), the book was not stored in the library", true},
      {"no sections", "dc:identifier=C777\r\ndc:title=T\r\n", [] {}, 0,
       "has no section MergeMetaData, the book was not stored in the library", true},
      {"a full library disk", BookRMF, [] {}, ENOSPC, "No space left on device"},
      {"a read-only library disk", BookRMF, [] {}, EROFS, "Read-only file system"},
      {"halvora.sqlite that is no database", BookRMF,
       [&] { WriteFileBytes(FFolder.DatabaseFile(), std::string(4096, 'x')); }, 0,
       "Exception Class: EDatabaseError - AddBook ("},
      {"an image of that name in the library", BookRMF,
       [&] { WriteFileBytes(FFolder / ("Library/" + FBase + ".iso"), "OLDER"); }, 0, "Attempt=5"},
      // Put there after the hand-over: it would hold the copy's open.
      {"an image that became a FIFO", BookRMF,
       [&] {
         std::filesystem::remove(FISO);
         ASSERT_EQ(::mkfifo(FISO.c_str(), 0600), 0);
       },
       0, "is not a regular file, the book was not stored in the library", true},
  };
  bool storeFailed = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(FFolder.Path() / "Library");
    std::error_code none;
    std::filesystem::remove(FISO, none);  // the FIFO of the case before
    std::filesystem::create_directories(FFolder.Path() / "Library");
    FLog.Clear();
    WriteBook(c.RMF);
    c.Make();
    auto producer = Make();
    ASSERT_TRUE(producer);
    {
      std::optional<platform::TScopedWriteFault> fault;
      if (c.Fault != 0) fault.emplace(0, c.Fault);
      Run(producer);
    }
    EXPECT_TRUE(FLog.Contains(c.Why)) << ::testing::PrintToString(FLog.PayLoads());
    EXPECT_EQ(FLog.Count(TLogLevel::Information,
                         "The book " + FRMF + " was not stored in the library, it stays in the books folder"),
              c.Refused ? 0 : 1);
    EXPECT_EQ(FLog.Has(TLogLevel::Error, "did not succeed (the library refuses the book: its "), c.Refused);
    // Said once while the same failure recurs for the book: the later
    // cases' failed stores are its repeats.
    EXPECT_EQ(FLog.Has(TLogLevel::Error, "it is tried again at the source's next cycle"), !c.Refused && !storeFailed);
    storeFailed = storeFailed || !c.Refused;
    EXPECT_EQ(JobStepName(ReadLockFile(FLock).Job("L1")->Step), c.Refused ? "ended" : "waiting");
    ASSERT_EQ(Workers().size(), 2u) << "the library's entry stays";
    EXPECT_TRUE(Workers().back().starts_with("L1="));
    EXPECT_FALSE(FLog.Has(TLogLevel::Information, "Book was added successfully"));
    EXPECT_TRUE(std::filesystem::is_fifo(FISO) || ReadFileBytes(FISO) == Image)
        << "the book's image stays in the books folder";
    EXPECT_EQ(ReadFileBytes(FRMF), c.RMF);
    const std::string libraryImage = FFolder / ("Library/" + FBase + ".iso");
    if (std::filesystem::exists(libraryImage)) {
      EXPECT_EQ(ReadFileBytes(libraryImage), "OLDER");
    }
  }
}
