// The books-folder source against a real books folder: its making, which
// image belongs to which RMF file, the hand-over and its failures, the job
// parameters, the deletion of finished books and orphans, the manager
// starting it from "Sources", and the producers it makes for each book, also
// for many books at once.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Enums.h"
#include "BookClearingUnit.h"
#include "BookHandOverUnit.h"
#include "BookTakeUpUnit.h"
#include "BooksListingUnit.h"
#include "KVBBooksSourceThreadUnit.h"
#include "ChildProcess.h"
#include "LockFileUnit.h"
#include "LogCapture.h"
#include "ManagerThreadUnit.h"
#include "ProducerThreadUnit.h"
#include "FakeClock.h"
#include "QTK.Clock.h"
#include "QTK.DateTime.h"
#include "QTK.Exception.h"
#include "QTK.Log.h"
#include "ServiceFolder.h"
#include "Wait.h"
#include "files/ClosedFolder.h"
#include "files/Files.h"
#include "inifile/IniFile.h"
#include "system/Fd.h"

using namespace halvora;
using halvora::test::ReadLockFile;
using halvora::test::ReadLockFileWorkers;
using namespace std::chrono_literals;
using halvora::test::ReadFileBytes;
using halvora::test::TScopedLogCapture;
using halvora::test::TServiceFolder;
using halvora::test::WriteFileBytes;
using qtk::TLogLevel;
namespace fs = std::filesystem;

namespace {

// What the source handed to CreateProducers for one book.
struct TJob {
  std::map<std::string, std::string> Values;
  std::map<std::string, uint16_t> Kinds;
  std::vector<std::string> Names;
  std::vector<platform::IniEntry> WorkersDuringHandOver;
};

class TTestSource : public TKVBBooksSourceThread {
 public:
  using TKVBBooksSourceThread::TKVBBooksSourceThread;

  // The RenameFile call (counted from 1) that fails, by doing nothing or by
  // raising; 0 for none. A second one may fail too (the move back).
  std::vector<int> FailRenames;
  bool FailByRaising = false;
  int Renames = 0;
  // Runs before each producer is made.
  std::function<void(const std::string& AProducerId)> BeforeFactory;
  // Runs after each RenameFile call, with its number.
  std::function<void(int ARename)> AfterRename;
  // Producers counted as made beside the real ones: each took the book and
  // left it at once, so that the lock file is empty when the hand-over ends.
  size_t ProducersDoneAtOnce = 1;
  std::vector<TJob> Jobs;

  size_t CreateProducers(const qtk::TValueListClass& AParams, const TBookPtr& ABook) override {
    TJob job;
    for (int i = 0; i < AParams.Count(); ++i) {
      job.Names.push_back(AParams.Names(i));
      job.Kinds[AParams.Names(i)] = AParams.Objects(i)->Value().VarType();
    }
    for (const char* name : {"RMFFileName", "ISOFileName", "LockFileName", "MediaType"})
      job.Values[name] = AParams.GetValueAsString(name);
    job.Values["Copies"] = std::to_string(AParams.GetValueAsInt("Copies"));
    job.WorkersDuringHandOver = halvora::ReadLockFileWorkers(*ABook).Entries;
    Jobs.push_back(job);
    return TKVBBooksSourceThread::CreateProducers(AParams, ABook) + ProducersDoneAtOnce;
  }

  std::shared_ptr<TProducerThread> NewProducer(const std::string& AProducerId, const qtk::TValueListClass& AParams,
                                               const TBookPtr& ABook) override {
    if (BeforeFactory) BeforeFactory(AProducerId);
    return TKVBBooksSourceThread::NewProducer(AProducerId, AParams, ABook);
  }

 protected:
  void RenameFile(const TBook& ABook, const std::string& AOldName, const std::string& ANewName, int ARetries,
                  int APauseMilliSecs) override {
    ++Renames;
    if (std::find(FailRenames.begin(), FailRenames.end(), Renames) != FailRenames.end()) {
      if (FailByRaising) throw qtk::EInOutError("Injected rename failure");
      return;
    }
    TKVBBooksSourceThread::RenameFile(ABook, AOldName, ANewName, ARetries, APauseMilliSecs);
    if (AfterRename) AfterRename(Renames);
  }
};

const std::regex GuidBase("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

class KVBBooksSource : public ::testing::Test {
 protected:
  void SetUp() override { WriteConfig(); }

  void WriteConfig(const std::string& ASource = R"({"Type": "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}",
      "Active": true, "Check Interval": 1})",
                   const std::string& AProducers = "{}", const std::string& APaths = "") {
    std::string text = R"({"Sources": {"S1": )" + ASource + R"(}, "Producers": )" + AProducers;
    if (!APaths.empty()) text += R"(, "Paths": )" + APaths;
    FFolder.WriteConfig(TJsonObject::parse(text + "}"));
  }

  std::shared_ptr<TTestSource> MakeSource() { return THalvoraThread::Create<TTestSource>(nullptr, "S1"); }

  std::string Books(const std::string& AName = "") const { return FFolder.BooksFolder() + "/" + AName; }

  // An RMF file whose identifier is AId, with ADDP as its "DDP" lines.
  void Deliver(const std::string& ARMF, const std::string& AId, const std::string& ADDP = "") {
    WriteFileBytes(Books(ARMF), "[MergeMetaData]\r\ndc:identifier=" + AId + "\r\n[DDP]\r\n" + ADDP);
  }
  void WriteImage(const std::string& AName, const std::string& AContent) { WriteFileBytes(Books(AName), AContent); }

  // The n-th GUID base name, as a book has it once it is handed over.
  static std::string Guid(int AN) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", AN);
    return text;
  }
  // The lock file of the book ABase (a GUID base name, in a sub-folder when
  // given as "sub/<GUID>") as the service leaves it once the book is handed
  // over, with AWorkers as the lines of its "Workers".
  // AJobs are the lines of its "Jobs".
  void WriteLock(const std::string& ABase, const std::string& AWorkers = "", const std::string& AJobs = "") {
    WriteFileBytes(Books(ABase + ".processing"), "[Workers]\r\n" + AWorkers +
                                                     "[Handover]\r\nSource=S1\r\nFrom=Delivered\r\nTo=" +
                                                     fs::path(ABase).filename().string() + "\r\n" +
                                                     (AJobs.empty() ? "" : "[Jobs]\r\n" + AJobs));
  }

  // The names of the books folder (with sub-folders as "sub/name"), sorted.
  std::vector<std::string> Listing(const std::string& AFolder = "") const {
    std::vector<std::string> names;
    const fs::path root = Books(AFolder);
    std::error_code error;  // a link that leads nowhere is listed, not followed
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
      const fs::file_type type = fs::symlink_status(it->path()).type();
      if (type == fs::file_type::regular || type == fs::file_type::symlink)
        names.push_back(it->path().lexically_relative(root).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The books under a GUID name in AFolder: base name to image content.
  std::map<std::string, std::string> HandedOver(const std::string& AFolder = "") const {
    std::map<std::string, std::string> books;
    for (const auto& entry : fs::directory_iterator(Books(AFolder))) {
      const std::string stem = entry.path().stem().string();
      if (entry.path().extension() == ".rmf" && std::regex_match(stem, GuidBase))
        books[stem] = ReadFileBytes(entry.path().parent_path() / (stem + ".iso"));
    }
    return books;
  }

  TServiceFolder FFolder;
  TScopedLogCapture FLogCapture;
  halvora::test::TCaptureLogTarget& FLog = FLogCapture.Target();
};

}  // namespace

TEST_F(KVBBooksSource, TakesItsSettingsAndKeepsTheProducersActiveAtItsMaking) {
  WriteConfig(R"({"Active": true, "Sub Folders": true, "Label File": "C:\\Labels\\a.lbl", "Media Type": "DVDR"})",
              R"({"P1": {"Active": true}, "P2": {"Active": false}, "P0": {"Active": true}})");
  fs::remove_all(Books());
  auto source = MakeSource();
  EXPECT_TRUE(fs::is_directory(Books())) << "the books folder is made with its parents";
  EXPECT_EQ(source->SourceFolder(), FFolder.BooksFolder());
  EXPECT_EQ(source->FileMasks(), "*.rmf");
  EXPECT_TRUE(source->SubFolders());
  EXPECT_EQ(source->LabelFile(), "C:\\Labels\\a.lbl");
  EXPECT_EQ(source->MediaType(), "DVDR");
  EXPECT_EQ(source->Producers(), (std::vector<std::string>{"P1", "P0"})) << "the active ones, in file order";
}

TEST_F(KVBBooksSource, AnUnusableBooksFolderLeavesNoThread) {
  const struct {
    std::string BooksFolder;  // a JSON member, or nothing
    std::string Message;
  } cases[] = {
      {R"(, "Books Folder": "   ")", "Source Folder cannot be empty"},
      {"", "Source Folder cannot be empty"},
      {R"(, "Books Folder": ")" + FFolder / "file/books" + R"(")",
       "Producer: Book Source Folder doesn't exist: " + FFolder / "file/books" + " (S1)"},
      // No absolute path: it would be made in the service's working folder.
      {R"(, "Books Folder": 12345)", "Source Folder cannot be empty"},
      {R"(, "Books Folder": "KVBBooks")", "Source Folder cannot be empty"},
  };
  WriteFileBytes(FFolder / "file", "not a folder");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.BooksFolder);
    WriteConfig(R"({"Active": true})", "{}",
                R"({"Database Folder": ")" + FFolder / "Library" + "\"" + c.BooksFolder + "}");
    try {
      MakeSource();
      ADD_FAILURE() << "made a source";
    } catch (const qtk::Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
  }
  for (const char* value : {"12345", "KVBBooks"}) {
    EXPECT_EQ(FLog.Count(TLogLevel::Error,
                         std::string("The setting \"Books Folder\" is no absolute path and is taken as empty: ") + value),
              2)
        << value << ": the source's own reading and its data module's";
    EXPECT_FALSE(fs::exists(value));
  }
}

TEST_F(KVBBooksSource, HandsABookOverUnderANewGuidName) {
  Deliver("Book.rmf", "C100", "copies=2\r\nmediaType=DVDR\r\n");
  WriteImage("Book.iso", "image of C100");
  auto source = MakeSource();
  source->Check();

  const auto books = HandedOver();
  ASSERT_EQ(books.size(), 1u);
  const std::string base = Books(books.begin()->first);
  EXPECT_EQ(books.begin()->second, "image of C100");
  EXPECT_EQ(Listing(), (std::vector<std::string>{books.begin()->first + ".iso", books.begin()->first + ".processing",
                                                 books.begin()->first + ".rmf"}));
  ASSERT_EQ(source->Jobs.size(), 1u);
  const TJob& job = source->Jobs.front();
  EXPECT_EQ(job.Names, (std::vector<std::string>{"RMFFileName", "ISOFileName", "LockFileName", "Copies", "MediaType"}));
  EXPECT_EQ(job.Values.at("RMFFileName"), base + ".rmf");
  EXPECT_EQ(job.Values.at("ISOFileName"), base + ".iso");
  EXPECT_EQ(job.Values.at("LockFileName"), base + ".processing");
  EXPECT_EQ(job.Values.at("Copies"), "2");
  EXPECT_EQ(job.Values.at("MediaType"), "DVDR");
  EXPECT_EQ(job.Kinds.at("RMFFileName"), qtk::varUString);
  EXPECT_EQ(job.Kinds.at("Copies"), qtk::varInteger);
  ASSERT_EQ(job.WorkersDuringHandOver.size(), 1u) << "the source's entry holds the book while it is handed over";
  EXPECT_EQ(job.WorkersDuringHandOver.front().Key, "S1");
  EXPECT_TRUE(ReadLockFileWorkers(base + ".processing").Entries.empty()) << "and goes when the hand-over ends";
  EXPECT_FALSE(FLog.Has(TLogLevel::Exception, "Exception Class"));
  EXPECT_EQ(FLog.Count(TLogLevel::EnterMethod, "+Enter method doAddFileToProduction " + Books("Book.rmf") +
                                                   " of class TTestSource"),
            1);

  source->Check();
  EXPECT_EQ(source->Jobs.size(), 1u) << "a locked book is not handed over again";
  source->Cleanup();
  EXPECT_TRUE(Listing().empty()) << "a book without workers is deleted";
  EXPECT_EQ(FLog.Count(TLogLevel::EnterMethod,
                       "+Enter method Clearing complete job " + base + ".processing of class TTestSource"),
            1);
}

TEST_F(KVBBooksSource, FindsEachBooksImageByALiteralPrefix) {
  const struct {
    std::vector<std::string> RMFs;
    std::vector<std::string> Images;
    std::vector<std::string> Left;  // what stays under its delivered name
    size_t HandedOver;
  } cases[] = {
      {{"Book.rmf"}, {"Book-disc1.ISO"}, {}, 1},  // an image with a suffix, any case
      {{"BOOK.RMF"}, {"book.iso"}, {}, 1},
      {{"a*.rmf"}, {"ab.iso"}, {"a*.rmf", "ab.iso"}, 0},  // a name on disk is no pattern
      {{"a?.rmf"}, {"ab.iso"}, {"a?.rmf", "ab.iso"}, 0},
      {{"[ab].rmf"}, {"a.iso"}, {"[ab].rmf", "a.iso"}, 0},
      {{"a*.rmf"}, {"a*x.iso"}, {}, 1},
      {{"Book.rmf"}, {"Boo.iso", "Book.img", "Book.iso.part"}, {"Boo.iso", "Book.img", "Book.iso.part", "Book.rmf"}, 0},
      {{"Book.rmf"}, {"Book.iso", "Book2.iso"}, {"Book.iso", "Book.rmf", "Book2.iso"}, 0},
      {{"x.iso.rmf"}, {"x.iso"}, {"x.iso", "x.iso.rmf"}, 0},  // prefix and extension do not overlap
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.RMFs.front() + " / " + c.Images.front());
    fs::remove_all(Books());
    fs::create_directories(Books());
    for (const auto& rmf : c.RMFs) Deliver(rmf, "C1");
    for (const auto& image : c.Images) WriteImage(image, "image " + image);
    auto source = MakeSource();
    source->Check();
    EXPECT_EQ(HandedOver().size(), c.HandedOver);
    std::vector<std::string> left;
    for (const auto& name : Listing()) {
      if (!std::regex_search(name, GuidBase)) left.push_back(name);
    }
    EXPECT_EQ(left, c.Left);
    if (c.HandedOver == 1) {
      EXPECT_EQ(HandedOver().begin()->second, "image " + c.Images.front());
    }
  }
}

TEST_F(KVBBooksSource, ABookWhoseNameBeginsAnotherWaitsUntilTheOtherIsHandedOver) {
  Deliver("123.rmf", "C123");
  Deliver("1234.rmf", "C1234");
  WriteImage("123.iso", "image 123");
  WriteImage("1234.iso", "image 1234");
  auto source = MakeSource();
  for (int pass = 0; pass < 2; ++pass) source->Check();
  const auto books = HandedOver();
  ASSERT_EQ(books.size(), 2u);
  std::set<std::string> images;
  for (const auto& [base, image] : books) {
    images.insert(image);
    const std::string id = platform::ReadIniString(Books(base + ".rmf"), "MergeMetaData", "dc:identifier", "");
    EXPECT_EQ(image, "image " + id.substr(1)) << "each book keeps its own image";
  }
  EXPECT_EQ(images.size(), 2u);
}

// Images come before their RMF files, and a book in production keeps its
// image under its GUID name: neither is another RMF file's image.
TEST_F(KVBBooksSource, AnImageOfAnotherBookIsNeverTaken) {
  const std::string guid = "1A2B3C4D-0000-4000-8000-00000000000A";
  const struct {
    const char* Name;
    std::vector<std::string> RMFs;
    std::vector<std::string> Images;
    std::vector<std::string> Locks;
    std::vector<std::string> Left;  // what stays under its own name
    std::map<std::string, std::string> HandedOver;  // identifier to image
  } cases[] = {
      {"in production", {"1A.rmf", guid + ".rmf"}, {guid + ".iso"}, {guid + ".processing"},
       {"1A.rmf", guid + ".iso", guid + ".processing", guid + ".rmf"}, {}},
      {"only its lock file left", {"1A.rmf"}, {guid + ".iso"}, {guid + ".processing"},
       {"1A.rmf", guid + ".iso", guid + ".processing"}, {}},
      {"delivered", {"123.rmf", "1234.rmf"}, {"1234.iso"}, {}, {"123.rmf"}, {{"1234", "image 1234.iso"}}},
      {"delivered in capitals", {"123.rmf", "1234.RMF"}, {"1234.ISO"}, {}, {"123.rmf"}, {{"1234", "image 1234.ISO"}}},
      {"several delivered", {"5.rmf", "56.rmf", "7.rmf", "78.rmf", "9.rmf", "90.rmf"}, {"56.iso", "78.iso", "90.iso"},
       {}, {"5.rmf", "7.rmf", "9.rmf"}, {{"56", "image 56.iso"}, {"78", "image 78.iso"}, {"90", "image 90.iso"}}},
      {"a lone image", {"12.rmf"}, {"123.iso"}, {}, {}, {{"12", "image 123.iso"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Books());
    fs::create_directories(Books());
    for (const auto& rmf : c.RMFs) Deliver(rmf, "C" + fs::path(rmf).stem().string());
    for (const auto& image : c.Images) WriteImage(image, "image " + image);
    for (const auto& lock : c.Locks) platform::WriteIniString(Books(lock), "Workers", "P1", "2024-05-01");
    auto source = MakeSource();
    source->Check();
    std::map<std::string, std::string> handedOver;
    for (const auto& [base, image] : HandedOver()) {
      if (base == guid) continue;
      const std::string id = platform::ReadIniString(Books(base + ".rmf"), "MergeMetaData", "dc:identifier", "");
      handedOver[id.substr(1)] = image;
    }
    EXPECT_EQ(handedOver, c.HandedOver);
    std::vector<std::string> left;
    for (const auto& name : Listing())
      if (name.starts_with(guid) || !std::regex_search(name, GuidBase)) left.push_back(name);
    EXPECT_EQ(left, c.Left);
  }
}

TEST_F(KVBBooksSource, AnImageWhoseOwnRMFArrivesDuringTheWaitGetsItsNameBack) {
  Deliver("123.rmf", "C123");
  WriteImage("1234.iso", "image 1234");
  auto source = MakeSource();
  // The RMF file comes just after the image was named for 123.rmf.
  source->AfterRename = [this](int ARename) {
    if (ARename == 1) Deliver("1234.rmf", "C1234");
  };
  source->Check();
  source->AfterRename = nullptr;
  EXPECT_TRUE(source->Jobs.empty());
  EXPECT_EQ(Listing(), (std::vector<std::string>{"123.rmf", "1234.iso", "1234.rmf"}));
  EXPECT_EQ(FLog.Count(TLogLevel::Warning, Books("1234.iso") + " belongs to another book and gets its name back; " +
                                               Books("123.rmf") + " waits for its own image"),
            1);

  source->Check();
  ASSERT_EQ(source->Jobs.size(), 1u);
  EXPECT_EQ(ReadFileBytes(source->Jobs.front().Values.at("ISOFileName")), "image 1234");
  EXPECT_EQ(platform::ReadIniString(source->Jobs.front().Values.at("RMFFileName"), "MergeMetaData", "dc:identifier", ""),
            "C1234");
}

// The service runs as root, and the books folder is filled by a desktop
// user: a link there would have it copy any file of the system.
TEST_F(KVBBooksSource, OnlyRegularFilesAreBooksAndAnythingElseIsReportedOnce) {
  WriteFileBytes(FFolder / "elsewhere.rmf", "[MergeMetaData]\r\ndc:identifier=C1\r\n");
  WriteFileBytes(FFolder / "secret", "ROOT ONLY");
  const auto link = [&](const std::string& ATarget, const std::string& AName) {
    fs::create_symlink(ATarget, Books(AName));
  };
  const struct {
    const char* Name;
    std::function<void()> Make;
    std::string Odd;  // the entry reported
    size_t HandedOver;
  } cases[] = {
      {"RMF file as a link", [&] { link(FFolder / "elsewhere.rmf", "Book.rmf"); WriteImage("Book.iso", "image"); },
       "Book.rmf", 0},
      {"image as a link", [&] { Deliver("Book.rmf", "C1"); link(FFolder / "secret", "Book.iso"); }, "Book.iso", 0},
      {"image as a dangling link", [&] { Deliver("Book.rmf", "C1"); link(FFolder / "none", "Book-1.iso"); },
       "Book-1.iso", 0},
      {"image as a folder", [&] { Deliver("Book.rmf", "C1"); fs::create_directory(Books("Book.iso")); }, "Book.iso", 0},
      {"RMF file as a FIFO", [&] { ASSERT_EQ(mkfifo(Books("Book.rmf").c_str(), 0600), 0); WriteImage("Book.iso", "i"); },
       "Book.rmf", 0},
      {"a link beside the image", [&] { Deliver("Book.rmf", "C1"); WriteImage("Book.iso", "image");
                                        link(FFolder / "secret", "Book-2.iso"); }, "Book-2.iso", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Books());
    fs::create_directories(Books());
    c.Make();
    const std::vector<std::string> before = Listing();
    auto source = MakeSource();
    source->Check();
    source->Check();
    EXPECT_EQ(HandedOver().size(), c.HandedOver);
    EXPECT_EQ(FLog.Count(TLogLevel::Warning, Books(c.Odd) + " is not a regular file and is left where it is"), 1)
        << "once while it stays";
    if (c.HandedOver == 0) {
      EXPECT_EQ(Listing(), before);
    } else {
      EXPECT_EQ(HandedOver().begin()->second, "image");
    }
    FLog.Clear();
  }
  EXPECT_EQ(ReadFileBytes(FFolder / "secret"), "ROOT ONLY");
}

// A book that stays as it is is reported once while it stays so, and again
// once it came back: the log never grows with what lies in the folder.
TEST_F(KVBBooksSource, TwoImagesForOneBookAreReportedOnceWhileTheyStay) {
  Deliver("123.rmf", "C123");
  WriteImage("123.iso", "a");
  WriteImage("1234.iso", "b");
  auto source = MakeSource();
  for (int pass = 0; pass < 3; ++pass) source->Check();
  EXPECT_EQ(FLog.Count(TLogLevel::Information, "Found more than one ISO file for 123.rmf"), 1);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"123.iso", "123.rmf", "1234.iso"}));
  fs::remove(Books("123.rmf"));
  source->Check();
  Deliver("123.rmf", "C123");
  source->Check();
  EXPECT_EQ(FLog.Count(TLogLevel::Information, "Found more than one ISO file for 123.rmf"), 2);
}

TEST_F(KVBBooksSource, ABookWithoutImageIsTakenWhenItsImageArrives) {
  Deliver("Book.rmf", "C1");
  auto source = MakeSource();
  const size_t before = FLog.PayLoads().size();
  source->Check();
  EXPECT_EQ(FLog.PayLoads().size(), before) << "no message";
  EXPECT_EQ(Listing(), (std::vector<std::string>{"Book.rmf"}));
  WriteImage("Book_1.iso", "image");
  source->Check();
  EXPECT_EQ(HandedOver().size(), 1u);
}

TEST_F(KVBBooksSource, ALockedBookIsLeftAsItIs) {
  Deliver("Book.rmf", "C1");
  WriteImage("Book-1.iso", "image");
  platform::WriteIniString(Books("Book.processing"), "Workers", "Other", "2024-05-01");
  auto source = MakeSource();
  source->Check();
  source->Cleanup();
  EXPECT_EQ(Listing(), (std::vector<std::string>{"Book-1.iso", "Book.processing", "Book.rmf"}));
  EXPECT_TRUE(source->Jobs.empty());
}

TEST_F(KVBBooksSource, SubFoldersAreSearchedOnlyWhenSet) {
  fs::create_directories(Books("Lund"));
  Deliver("Lund/Book.rmf", "C1");
  WriteImage("Lund/Book x.iso", "image");
  MakeSource()->Check();
  EXPECT_EQ(Listing("Lund"), (std::vector<std::string>{"Book x.iso", "Book.rmf"}));

  WriteConfig(R"({"Active": true, "Sub Folders": true})");
  auto source = MakeSource();
  source->Check();
  EXPECT_EQ(HandedOver("Lund").size(), 1u) << "the new name is given in the sub-folder";
  EXPECT_TRUE(HandedOver().empty());
  source->Cleanup();
  EXPECT_TRUE(Listing().empty());
}

TEST_F(KVBBooksSource, JobParametersFollowTheRMF) {
  const struct {
    const char* RMF;
    const char* Copies;
    const char* MediaType;
  } cases[] = {
      {"[MergeMetaData]\r\ndc:identifier=C1\r\n[DDP]\r\ncopies=3\r\nmediaType=DVDR\r\n", "3", "DVDR"},
      {"[MergeMetaData]\r\ndc:identifier=C1\r\n[DDP]\r\nmediaType=\r\n", "1", ""},
      {"[MergeMetaData]\r\ndc:identifier=C1\r\n", "1", "CDR"},
      {"[MergeMetaData]\r\ndc:identifier=c1\r\n", "1", "DVDR"},
      {"[MergeMetaData]\r\ndc:identifier=\r\n", "1", "DVDR"},
      {"[MergeMetaData]\r\ndc:title=No id\r\n", "1", "CDR"},
      {"", "1", "CDR"},
      {"[DDP]\r\ncopies = 12 \r\n", "12", "CDR"},
      {"[DDP]\r\ncopies=-2\r\n", "-2", "CDR"},
      {"[DDP]\r\ncopies=two\r\n", "1", "CDR"},
      {"[DDP]\r\ncopies=3x\r\n", "1", "CDR"},
      // Too large for the job's number: as far out of range as it can go,
      // so that no disc producer takes it for one copy.
      {"[DDP]\r\ncopies=99999999999\r\n", "2147483647", "CDR"},
      {"[DDP]\r\ncopies=-99999999999\r\n", "-2147483648", "CDR"},
      {"[ddp]\r\nCOPIES=4\r\nMEDIATYPE=CDR\r\n[MergeMetaData]\r\ndc:identifier=D1\r\n", "4", "CDR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.RMF);
    WriteFileBytes(Books("Book.rmf"), c.RMF);
    WriteImage("Book.iso", "image");
    auto source = MakeSource();
    source->Check();
    ASSERT_EQ(source->Jobs.size(), 1u);
    EXPECT_EQ(source->Jobs.front().Values.at("Copies"), c.Copies);
    EXPECT_EQ(source->Jobs.front().Values.at("MediaType"), c.MediaType);
    source->Cleanup();
    ASSERT_TRUE(Listing().empty());
  }
}

// Which files a failed move leaves, and what the next cycles do with them.
TEST_F(KVBBooksSource, AFailedMoveNeverLosesTheBook) {
  const struct {
    const char* Name;
    std::vector<int> Fail;
    bool Raise;
    const char* Message;
    // The files left, "G" standing for the new base name.
    std::vector<std::string> Left;
    bool HandedOverLater;
  } cases[] = {
      {"image", {1}, false, "ISO File rename failed: ", {"Book.iso", "Book.processing", "Book.rmf"}, false},
      {"image raising", {1}, true, "Injected rename failure", {"Book.iso", "Book.processing", "Book.rmf"}, false},
      {"lock file", {2}, false, "Lock File rename failed: ", {"Book.processing", "Book.rmf", "G.iso"}, false},
      {"RMF file", {3}, false, "RMF File rename failed: ", {"Book.iso", "Book.rmf"}, true},
      {"RMF file raising", {3}, true, "Injected rename failure", {"Book.iso", "Book.rmf"}, true},
      {"RMF file and the move back", {3, 4}, false, "RMF File rename failed: ", {"Book.rmf", "G.iso", "G.processing"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Books());
    fs::create_directories(Books());
    Deliver("Book.rmf", "C1");
    WriteImage("Book.iso", "image");
    auto source = MakeSource();
    source->FailRenames = c.Fail;
    source->FailByRaising = c.Raise;
    const size_t exceptions = FLog.PayLoads().size();
    source->Check();
    EXPECT_TRUE(source->Jobs.empty());
    std::vector<std::string> logged = FLog.PayLoads();
    logged.erase(logged.begin(), logged.begin() + static_cast<std::ptrdiff_t>(exceptions));
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const std::string& ALine) {
      return ALine.find("doAddFileToProduction") != std::string::npos && ALine.find(c.Message) != std::string::npos &&
             ALine.starts_with("Exception Class:");
    }));

    const auto left = [&] {
      std::vector<std::string> names;
      for (std::string name : Listing()) {
        std::smatch m;
        if (std::regex_search(name, m, GuidBase)) name.replace(m.position(), m.length(), "G");
        names.push_back(name);
      }
      std::sort(names.begin(), names.end());
      return names;
    };
    EXPECT_EQ(left(), c.Left);
    if (!c.HandedOverLater) {
      // The one lock file left keeps the book locked by the source.
      for (const auto& name : Listing()) {
        if (!name.ends_with(".processing")) continue;
        const auto workers = ReadLockFileWorkers(Books(name)).Entries;
        ASSERT_EQ(workers.size(), 1u);
        EXPECT_EQ(workers.front().Key, "S1");
      }
    }

    source->FailRenames.clear();
    source->Cleanup();
    source->Check();
    source->Cleanup();
    if (c.HandedOverLater) {
      EXPECT_EQ(source->Jobs.size(), 1u) << "delivered again, taken up again";
    } else {
      EXPECT_TRUE(source->Jobs.empty());
      EXPECT_EQ(left(), c.Left) << "nothing deleted, nothing moved";
    }
  }
}

// A book that cannot be taken up is logged and waits; the pass goes on with
// the next RMF file, whichever of the two the listing gives first.
TEST_F(KVBBooksSource, OneBookThatCannotBeTakenUpNeverStopsThePass) {
  const struct {
    const char* Name;
    std::function<void(TTestSource&)> Make;  // the bad book, beside Book.rmf with Book-1.iso
    std::string Logged;                      // what the first pass says about it
    std::vector<std::string> Left;           // what stays in the books folder, beside the other book
    bool TakenLater;                         // handed over by the next pass
  } cases[] = {
      {"the image's rename raises",
       [&](TTestSource& ASource) {
         Deliver("Other.rmf", "C2");
         WriteImage("Other-1.iso", "image 2");
         ASource.FailRenames = {1};
         ASource.FailByRaising = true;
       },
       "Exception Class: EInOutError - Check (Injected rename failure)", {}, true},
      {"the image's rename has no effect",
       [&](TTestSource& ASource) {
         Deliver("Other.rmf", "C2");
         WriteImage("Other-1.iso", "image 2");
         ASource.FailRenames = {1};
       },
       "Failed to rename iso file to ", {}, true},
      {"a folder under the image's name",
       [&](TTestSource&) {
         Deliver("D2.rmf", "C2");
         fs::create_directory(Books("D2.iso"));
         WriteImage("D2_a.iso", "image 2");
       },
       Books("D2.iso") + " is not a regular file and is left where it is", {"D2.rmf", "D2_a.iso"}, false},
      {"a FIFO under the image's name",
       [&](TTestSource&) {
         Deliver("F2.rmf", "C2");
         ASSERT_EQ(::mkfifo(Books("F2.iso").c_str(), 0600), 0);
         WriteImage("F2-1.iso", "image 2");
       },
       Books("F2.iso") + " is not a regular file and is left where it is", {"F2-1.iso", "F2.rmf"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Books());
    fs::create_directories(Books());
    Deliver("Book.rmf", "C1");
    WriteImage("Book-1.iso", "image 1");
    auto source = MakeSource();
    c.Make(*source);
    FLog.Clear();
    source->Check();
    EXPECT_TRUE(FLog.Contains(c.Logged)) << ::testing::PrintToString(FLog.PayLoads());
    EXPECT_EQ(source->Jobs.size(), 1u) << "the other book was handed over in the same pass";
    std::vector<std::string> left;
    for (const std::string& name : Listing())
      if (!std::regex_search(name, GuidBase)) left.push_back(name);
    if (c.TakenLater) {
      EXPECT_EQ(left.size(), 2u) << ::testing::PrintToString(left);  // its RMF and its image
      source->Check();
      EXPECT_EQ(HandedOver().size(), 2u) << "the next cycle takes it";
    } else {
      EXPECT_EQ(left, c.Left);
      source->Check();
      EXPECT_EQ(HandedOver().size(), 1u);
      EXPECT_EQ(FLog.Count(TLogLevel::Warning, c.Logged), 1) << "once while it stays";
    }
    FLog.Clear();
  }
}

namespace {

// A fake clock that runs events on the thread that sleeps, each once, at the
// first sleep that ends more than its time after it was set: what happens
// while the code under test waits.
class TEventClock : public halvora::test::TFakeClock {
 public:
  TEventClock() : halvora::test::TFakeClock(qtk::Now(), 0) {}
  void After(int64_t AMilliSecs, std::function<void()> AEvent) {
    std::lock_guard<std::mutex> g(FEventLock);
    FEvents.emplace_back(MonotonicMilliSeconds() + AMilliSecs, std::move(AEvent));
  }
  // Drops the events that have not run; how many there were.
  size_t Drop() {
    std::lock_guard<std::mutex> g(FEventLock);
    return std::exchange(FEvents, {}).size();
  }
  void Sleep(int64_t AMilliSecs) override {
    halvora::test::TFakeClock::Sleep(AMilliSecs);
    std::vector<std::function<void()>> due;
    {
      std::lock_guard<std::mutex> g(FEventLock);
      const int64_t now = MonotonicMilliSeconds();
      for (auto it = FEvents.begin(); it != FEvents.end();) {
        if (now <= it->first) {
          ++it;
          continue;
        }
        due.push_back(std::move(it->second));
        it = FEvents.erase(it);
      }
    }
    for (const auto& event : due) event();
  }

 private:
  std::mutex FEventLock;
  std::vector<std::pair<int64_t, std::function<void()>>> FEvents;
};

}  // namespace

TEST_F(KVBBooksSource, TheWaitForTheImageEndsWithTheBookOrTheStop) {
  auto source = MakeSource();
  auto clock = std::make_shared<TEventClock>();
  qtk::TScopedClock scoped(clock);
  // Each look comes at most two polls after the one before: an event after
  // that comes once the source has looked and found no image. Should the
  // source wait on regardless, a stop a minute later ends the wait.
  const int64_t firstLook = 2 * TBookHandOver::ImagePollMilliSecs;
  const auto during = [&](std::function<void()> AEvent) {
    clock->After(firstLook, std::move(AEvent));
    clock->After(60000, [&] { source->Terminate(); });
  };

  // The image arrives while the source waits.
  Deliver("A.rmf", "C1");
  during([this] { WriteImage("A.iso", "image"); });
  source->doAddFileToProduction(TBook::AtPath(Books("A.rmf")));
  EXPECT_EQ(clock->Drop(), 1u) << "the image came during the wait and ended it, not the stop";
  EXPECT_EQ(source->Jobs.size(), 1u);

  // The RMF file goes while the source waits.
  Deliver("B.rmf", "C2");
  during([this] { fs::remove(Books("B.rmf")); });
  source->doAddFileToProduction(TBook::AtPath(Books("B.rmf")));
  EXPECT_EQ(clock->Drop(), 1u) << "the RMF file went during the wait and ended it, not the stop";
  EXPECT_EQ(FLog.Count(TLogLevel::Warning, "Time out waiting for exclusive lock on .iso file=" + Books("B.iso")), 1);

  // A stop ends it at once.
  Deliver("C.rmf", "C3");
  source->Terminate();
  source->doAddFileToProduction(TBook::AtPath(Books("C.rmf")));
  EXPECT_EQ(FLog.Count(TLogLevel::Warning, "Time out waiting for exclusive lock on .iso file=" + Books("C.iso")), 1);
  EXPECT_EQ(source->Jobs.size(), 1u);
  EXPECT_FALSE(fs::exists(Books("C.processing")));
}

namespace {

// A user without a name, as the books folder's desktop users are to the
// service: what the tests below run under it can do only what any such user
// could.
constexpr uid_t User = 65534;

// AProgram with AArgs run as User through setpriv.
std::unique_ptr<halvora::test::TChildProcess> RunAsUser(std::vector<std::string> AArgs) {
  AArgs.insert(AArgs.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
  return std::make_unique<halvora::test::TChildProcess>("/usr/bin/setpriv", AArgs);
}

// Whether somebody holds a flock on AFolder.
bool FolderLocked(const std::string& AFolder) {
  const platform::TFd fd(::open(AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) return false;
  return errno == EWOULDBLOCK;
}

}  // namespace

// The tests of this group are about what the desktop users of the books
// folder can do to the service: the folder is theirs to write.
class KVBBooksSourceAndItsUsers : public KVBBooksSource {
 protected:
  void SetUp() override {
    KVBBooksSource::SetUp();
    fs::permissions(FFolder.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directories(Books());
    fs::permissions(Books(), fs::perms::all);
  }
};

// A book whose image a user holds open waits for it, pass by pass, while the
// other books are handed over; only after the whole wait is it reported,
// once while it stays held.
TEST_F(KVBBooksSourceAndItsUsers, AnImageHeldOpenHoldsUpOnlyItsOwnBook) {
  Deliver("Held.rmf", "C1");
  WriteImage("Held.iso", "held");
  // The user's book: an image goes only with an RMF file of its owner.
  ASSERT_EQ(::chown(Books("Held.iso").c_str(), User, User), 0);
  ASSERT_EQ(::chown(Books("Held.rmf").c_str(), User, User), 0);
  Deliver("Free.rmf", "C2");
  WriteImage("Free.iso", "free");
  auto holder = RunAsUser({"sh", "-c", "exec 3<\"$0\"; exec sleep 60", Books("Held.iso")});
  ASSERT_TRUE(halvora::test::WaitUntil([&] { return !platform::HasExclusiveAccess(Books("Held.iso")); }, 10s));

  auto source = MakeSource();
  const std::string timedOut = "Time out waiting for exclusive lock on .iso file=" + Books("Held.iso");
  source->Check();
  EXPECT_EQ(HandedOver().size(), 1u) << "the free book is handed over in the first pass";
  EXPECT_EQ(FLog.Count(TLogLevel::Warning, timedOut), 0) << "the held book is not waited for there";
  FFolder.Clock().Advance(TBookHandOver::ExclusiveWaitMilliSecs - 1000);
  source->Check();
  EXPECT_EQ(FLog.Count(TLogLevel::Warning, timedOut), 0);
  FFolder.Clock().Advance(2000);
  source->Check();
  EXPECT_EQ(FLog.Count(TLogLevel::Warning, timedOut), 1) << "the whole wait has passed";
  EXPECT_EQ(FLog.Count(TLogLevel::Warning, "Unable to get exclusive lock on image file, skipping. "
                                           "The book will get picked up later on."),
            1);
  source->Check();
  FFolder.Clock().Advance(TBookHandOver::ExclusiveWaitMilliSecs + 1000);
  source->Check();
  EXPECT_EQ(FLog.Count(TLogLevel::Warning, timedOut), 1) << "nothing more while it stays held";
  EXPECT_TRUE(fs::exists(Books("Held.rmf")));

  holder.reset();
  source->Check();
  EXPECT_EQ(HandedOver().size(), 2u) << "the book is handed over once its image is free";
}

// A user who holds a flock on the books folder, the lock that writers of
// lock files once shared, holds up neither a hand-over nor a stop.
TEST_F(KVBBooksSourceAndItsUsers, AFolderLockOfAUserHoldsNothingUp) {
  // Without a fork, so that the process that is killed at the end is the
  // one that holds the lock, and no sleep outlives the test.
  auto locker = RunAsUser({"flock", "--no-fork", "-x", Books(), "sleep", "60"});
  ASSERT_TRUE(halvora::test::WaitUntil([&] { return FolderLocked(Books()); }, 10s));
  Deliver("Book.rmf", "C1");
  WriteImage("Book.iso", "image");
  auto source = MakeSource();
  source->StartThread();
  // Handed over, and cleared by the next cycle: two writes of its lock file.
  const bool handedOver =
      halvora::test::WaitUntil([&] { return FLog.Has(TLogLevel::EnterMethod, "Clearing complete job"); }, 5s);
  const auto stopping = std::chrono::steady_clock::now();
  source->Terminate();
  auto stopped = std::async(std::launch::async, [&] { source->StopThread(); });
  const bool stoppedInTime = stopped.wait_for(5s) == std::future_status::ready;
  // Released, the lock lets a source that waited on it on.
  locker.reset();
  stopped.get();
  EXPECT_TRUE(handedOver);
  EXPECT_TRUE(stoppedInTime) << "stopped after "
                             << std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - stopping).count() << " ms";
}

// A lock file that another user wrote is no record of the service's: an
// empty one deletes nothing, and its book is not taken either.
TEST_F(KVBBooksSourceAndItsUsers, ALockFileOfAnotherUserIsNoneOfTheService) {
  for (const char* name : {"Other.processing", "Other.rmf", "Other.iso"}) {
    WriteFileBytes(Books(name), std::string(name).ends_with(".processing") ? "[Workers]\r\n" : "[DDP]\r\n");
    ASSERT_EQ(::chown(Books(name).c_str(), User, User), 0);
  }
  auto source = MakeSource();
  for (int cycle = 0; cycle < 2; ++cycle) {
    source->Cleanup();
    source->Check();
  }
  EXPECT_EQ(Listing(), (std::vector<std::string>{"Other.iso", "Other.processing", "Other.rmf"}));
  EXPECT_TRUE(source->Jobs.empty());
  EXPECT_EQ(FLog.Count(TLogLevel::Warning, Books("Other.processing") +
                                               " is left as it is, and so is its book: another user owns it or may change it, so it "
                                               "is no lock file of the service"),
            1);
}

// An image or RMF file with a second hard link could be any file on the file
// system: it is left alone, as a symbolic link is.
TEST_F(KVBBooksSourceAndItsUsers, AHardLinkedImageOrRMFIsLeftAlone) {
  for (const char* linked : {"Book.iso", "Book.rmf"}) {
    SCOPED_TRACE(linked);
    fs::remove_all(Books());
    fs::create_directories(Books());
    Deliver("Book.rmf", "C1");
    WriteImage("Book.iso", "image");
    const std::string secret = FFolder / "secret";
    fs::remove(secret);
    fs::rename(Books(linked), secret);
    fs::create_hard_link(secret, Books(linked));
    auto source = MakeSource();
    source->Check();
    source->Check();
    EXPECT_TRUE(source->Jobs.empty());
    EXPECT_EQ(Listing(), (std::vector<std::string>{"Book.iso", "Book.rmf"}));
    EXPECT_EQ(FLog.Count(TLogLevel::Warning, Books(linked) + " has more than one hard link and is left where it is"), 1);
    FLog.Clear();
  }
}

// A user swaps a sub-folder and a link to the library folder, over and over,
// while Cleanup clears a finished book in that sub-folder: nothing of the
// library goes, whatever the moment of the swap.
TEST_F(KVBBooksSourceAndItsUsers, ASubFolderSwappedForALinkNeverLeadsCleanupOutOfTheBooksFolder) {
  WriteConfig(R"({"Type": "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}", "Active": true, "Sub Folders": true})");
  const std::string library = FFolder / "Elsewhere";
  fs::create_directories(library);
  fs::create_directory(Books("sub"));
  ASSERT_EQ(::chown(Books("sub").c_str(), User, User), 0);
  fs::create_directory_symlink(library, Books("link"));
  ASSERT_EQ(::lchown(Books("link").c_str(), User, User), 0);
  // The book's files go into the real sub-folder, wherever it is then.
  const platform::TFd sub(::open(Books("sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const auto put = [&](const std::string& AName, const std::string& AText) {
    const platform::TFd file(::openat(sub.Get(), AName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_EQ(platform::WriteAll(file.Get(), AText), 0);
  };
  const std::string guid = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
  // The decoy is a finished book too: followed into, it would be cleared.
  const std::string finished = "[Workers]\r\n[Handover]\r\nSource=S1\r\nFrom=Book\r\nTo=" + guid + "\r\n";
  for (const char* extension : {".iso", ".rmf"}) WriteFileBytes(library + "/" + guid + extension, "LIBRARY");
  WriteFileBytes(library + "/" + guid + ".processing", finished);

  auto source = MakeSource();
  const pid_t swapper = ::fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(User) != 0 || ::setuid(User) != 0) ::_exit(2);
    const int books = ::open(Books().c_str(), O_RDONLY | O_DIRECTORY);
    for (;;) ::renameat2(books, "sub", books, "link", RENAME_EXCHANGE);
  }
  int cleared = 0;
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < until) {
    put(guid + ".iso", "BOOK");
    put(guid + ".rmf", "BOOK");
    put(guid + ".processing", finished);
    source->Cleanup();
    cleared += ::faccessat(sub.Get(), (guid + ".processing").c_str(), F_OK, 0) != 0;
    if (Listing("../Elsewhere").size() != 3) break;
  }
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
  EXPECT_EQ(Listing("../Elsewhere"), (std::vector<std::string>{guid + ".iso", guid + ".processing", guid + ".rmf"}));
  EXPECT_GT(cleared, 0) << "the book in the sub-folder was cleared";
}

TEST_F(KVBBooksSource, CleanupDeletesOnlyFinishedBooksAndOldOrphans) {
  auto source = MakeSource();
  const std::string done = Guid(1), alone = Guid(2), busy = Guid(3), orphan = Guid(4), withRMF = Guid(5),
                    withImage = Guid(6);
  // Finished: no entry; an empty lock file alone goes too.
  WriteLock(done);
  WriteFileBytes(Books(done + ".rmf"), "rmf");
  WriteFileBytes(Books(done + ".iso"), "iso");
  WriteLock(alone);
  // In work.
  WriteLock(busy, "P1=2024-05-01\r\n");
  WriteFileBytes(Books(busy + ".rmf"), "rmf");
  WriteFileBytes(Books(busy + ".iso"), "iso");
  // Orphans, in work, without RMF file or image, or with one of them.
  WriteLock(orphan, "P1=2024-05-01\r\n");
  WriteLock(withRMF, "P1=2024-05-01\r\n");
  WriteFileBytes(Books(withRMF + ".rmf"), "rmf");
  WriteLock(withImage, "P1=2024-05-01\r\n");
  WriteFileBytes(Books(withImage + ".iso"), "iso");

  // The fake clock is put at the real time, so that the files are new.
  FFolder.Clock().Advance(qtk::MilliSecondsBetween(qtk::Now(), qtk::FromSystemTime(std::chrono::system_clock::now())));
  source->Cleanup();
  std::vector<std::string> inWork{busy + ".iso",           busy + ".processing",    busy + ".rmf",
                                  orphan + ".processing",  withRMF + ".processing", withRMF + ".rmf",
                                  withImage + ".iso",      withImage + ".processing"};
  std::sort(inWork.begin(), inWork.end());
  EXPECT_EQ(Listing(), inWork);

  FFolder.Clock().Advance(TBookClearing::OrphanAgeMilliSecs - 60000);
  source->Cleanup();
  EXPECT_EQ(Listing(), inWork) << "younger than an hour";
  // A second more for the time this test has taken: reading a lock file
  // may have moved its last access on.
  FFolder.Clock().Advance(60000 + 1000);
  source->Cleanup();
  std::erase(inWork, orphan + ".processing");
  EXPECT_EQ(Listing(), inWork);
  EXPECT_EQ(FLog.Count(TLogLevel::EnterMethod,
                       "+Enter method Deleting orphan " + Books(orphan + ".processing") + " of class TTestSource"),
            1);
  EXPECT_FALSE(FLog.Has(TLogLevel::Exception, "Exception Class"));
}

// A lock file that is no regular file is neither read nor taken for a
// finished book's: its book stays, the cycle never waits on it, the finished
// books beside it are cleared, and it is reported once.
TEST_F(KVBBooksSource, ALockFileThatIsNoRegularFileIsLeftAloneAndHoldsNothingUp) {
  const struct {
    const char* Name;
    std::function<void(const std::string&)> Make;
  } cases[] = {
      {"a link that loops", [](const std::string& APath) { fs::create_symlink(fs::path(APath).filename(), APath); }},
      {"a link to a finished book's lock file",
       [&](const std::string& APath) {
         WriteFileBytes(FFolder / "empty.processing", "[Workers]\r\n");
         fs::create_symlink(FFolder / "empty.processing", APath);
       }},
      {"a FIFO", [](const std::string& APath) { ASSERT_EQ(::mkfifo(APath.c_str(), 0600), 0); }},
      {"a folder", [](const std::string& APath) { fs::create_directory(APath); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Books());
    fs::create_directories(Books());
    const std::string odd = Books("Odd.processing");
    c.Make(odd);
    const fs::file_type kind = fs::symlink_status(odd).type();
    WriteFileBytes(Books("Odd.rmf"), "[MergeMetaData]\r\ndc:identifier=C1\r\n");
    WriteFileBytes(Books("Odd.iso"), "iso");
    WriteLock(Guid(1));
    WriteFileBytes(Books(Guid(1) + ".rmf"), "rmf");
    WriteFileBytes(Books(Guid(1) + ".iso"), "iso");
    // Old enough to count as an orphan, were it one.
    FFolder.Clock().Advance(2 * TBookClearing::OrphanAgeMilliSecs);
    auto source = MakeSource();
    for (int cycle = 0; cycle < 2; ++cycle) {
      auto done = std::async(std::launch::async, [&] {
        source->Cleanup();
        source->Check();
      });
      if (done.wait_for(10s) != std::future_status::ready) {
        // A reader waits for a writer: one that comes and goes lets it on.
        ::close(::open(odd.c_str(), O_WRONLY | O_NONBLOCK));
        ADD_FAILURE() << "the cycle waited on the lock file";
      }
      done.get();
    }
    EXPECT_EQ(fs::symlink_status(odd).type(), kind) << "left where it is";
    EXPECT_FALSE(fs::exists(Books(Guid(1) + ".rmf"))) << "the finished book beside it is cleared";
    EXPECT_TRUE(fs::exists(Books("Odd.rmf")));
    EXPECT_TRUE(fs::exists(Books("Odd.iso")));
    EXPECT_TRUE(source->Jobs.empty()) << "its book is not handed over";
    EXPECT_EQ(FLog.Count(TLogLevel::Warning, odd + " is not a regular file and is left where it is"), 1);
    FLog.Clear();
  }
}

TEST_F(KVBBooksSource, ItsDestroyTraceSpansTheThreadBasesOwn) {
  auto source = MakeSource();
  source->StartThread();
  source->StopThread();
  ASSERT_TRUE(source->Finished());
  std::vector<std::string> lines;
  for (const auto& line : FLog.Lines())
    if (line.PayLoad.find("method DoDestroyThread of class TTestSource") != std::string::npos)
      lines.push_back(line.PayLoad);
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "+Enter method DoDestroyThread of class TTestSource");
  EXPECT_EQ(lines[1], "+Enter method DoDestroyThread of class TTestSource");
  EXPECT_EQ(lines[2], "-Exit method DoDestroyThread of class TTestSource - DoDestroyThread")
      << "the thread base's own lines come inside the source's trace";
  EXPECT_EQ(lines[3].rfind("-Exit method DoDestroyThread of class TTestSource - (", 0), 0u) << lines[3];
}

TEST_F(KVBBooksSource, TheManagerStartsASourceForEachActiveEntry) {
  RegisterKVBBooksSourceType();
  WriteConfig(R"({"Type": "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}", "Active": true, "Check Interval": 1})");
  Deliver("Book.rmf", "C1");
  WriteImage("Book.iso", "image");
  auto manager = qtk::TBasicThread::CreateThread<TManagerThread>();
  manager->StartThread();
  // Handed over to nobody, and so kept for the next cycle, which tries
  // again.
  const auto triedTwice = [&] {
    int tried = 0;
    for (const auto& line : FLog.Lines())
      tried += line.Level == TLogLevel::ExitMethod && line.PayLoad.starts_with("-Exit method doAddFileToProduction ");
    return tried >= 2;
  };
  halvora::test::PumpUntil([&] { return manager->ThreadCount() == 1 && triedTwice(); }, 10s);
  EXPECT_EQ(manager->ThreadCount(), 1u);
  EXPECT_TRUE(triedTwice());
  EXPECT_TRUE(FLog.Has(TLogLevel::EnterMethod, "of class TKVBBooksSourceThread"));
  manager->StopThread();
  EXPECT_EQ(manager->ThreadCount(), 0u);
  EXPECT_EQ(FLog.Count(TLogLevel::Warning, "No producer took the book " + Books("Book.rmf") +
                                               ", it stays in the books folder and will get picked up later on."),
            1);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"Book.iso", "Book.rmf"})) << "without a lock file";
  SourceTypes().Remove(KVBBooksSourceTypeId);
  qtk::Log()->RemoveLogTarget("FILE");
}

namespace {

constexpr const char* TestProducerTypeId = "{5B1F0C7E-2D4A-4E8B-9C3D-7A6E5F4B3C21}";

// What one producer saw of its book while it produced.
struct TProduction {
  std::string ProducerId;
  std::string BookId;
  std::string MediaType;
  int32_t Copies = 0;
  bool BookThere = false;  // RMF file, image and work copy, before and after its pause
  std::vector<platform::IniEntry> Workers;
};

// The producer kind of these tests: it pauses for a random moment of up to
// MaxPauseMilliSecs (real time) and notes what it saw.
class TTestProducer : public TProducerThread {
 public:
  using TProducerThread::TProducerThread;
  static inline std::mutex Lock;
  static inline std::vector<TProduction> Productions;
  static inline std::atomic<int> MaxPauseMilliSecs{0};

  static std::vector<TProduction> Taken() {
    std::lock_guard<std::mutex> g(Lock);
    return Productions;
  }

 protected:
  void Produce() override {
    const std::optional<platform::TIniDocument> rmf = Book().ReadRMF();
    TProduction production{ProducerId(),
                           rmf ? rmf->ReadString("MergeMetaData", "dc:identifier", "") : "",
                           MediaType(),
                           Copies(),
                           BookThere(),
                           halvora::ReadLockFileWorkers(Book()).Entries};
    if (const int pause = MaxPauseMilliSecs.load(); pause > 0) {
      thread_local std::mt19937 random(std::random_device{}());
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % pause));
    }
    production.BookThere = production.BookThere && BookThere();
    std::lock_guard<std::mutex> g(Lock);
    Productions.push_back(production);
  }

 private:
  bool BookThere() const {
    return Book().HasRegularFile(RMFExtension) && Book().HasRegularFile(ImageExtension) &&
           platform::FileExists(WorkISOFileName());
  }
};

class KVBBooksHandOver : public KVBBooksSource {
 protected:
  void SetUp() override {
    KVBBooksSource::SetUp();
    TTestProducer::Productions.clear();
    TTestProducer::MaxPauseMilliSecs = 0;
    ProducerTypes().Add(TestProducerTypeId, ProducerType<TTestProducer>());
    FManager = qtk::TBasicThread::CreateThread<TManagerThread>();
  }
  void TearDown() override {
    FManager.reset();
    ProducerTypes().Remove(TestProducerTypeId);
    SourceTypes().Remove(KVBBooksSourceTypeId);
    qtk::Log()->RemoveLogTarget("FILE");
  }

  // "Producers" with the test kind for each id; "-" before an id makes it
  // inactive.
  std::string Producers(const std::vector<std::string>& AIds, const std::string& AType = TestProducerTypeId) {
    TJsonObject producers = TJsonObject::object();
    for (std::string id : AIds) {
      const bool active = !id.starts_with('-');
      if (!active) id.erase(0, 1);
      producers[id] = {{"Type", AType}, {"Active", active}, {"Work Folder", FFolder / "Work"}};
    }
    return producers.dump();
  }

  std::shared_ptr<TTestSource> MakeHandingSource() {
    return THalvoraThread::Create<TTestSource>(FManager.get(), "S1");
  }

  // Takes the producers' end calls until APredicate holds or 20 s passed.
  static bool PumpUntil(const std::function<bool()>& APredicate) { return halvora::test::PumpUntil(APredicate, 20s); }

  std::shared_ptr<TManagerThread> FManager;
};

}  // namespace

TEST_F(KVBBooksHandOver, EveryActiveProducerGetsTheBookAndTheLockHoldsUntilTheLast) {
  WriteConfig(R"({"Active": true})", Producers({"P1", "P2"}));
  Deliver("Book.rmf", "C100", "copies=2\r\nmediaType=DVDR\r\n");
  WriteImage("Book.iso", "image");
  auto source = MakeHandingSource();
  // The second producer is made only once the first has produced and left.
  std::vector<platform::IniEntry> workersBeforeSecond;
  source->BeforeFactory = [&](const std::string& AProducerId) {
    if (AProducerId != "P2") return;
    const auto lockFile = HandedOver().begin()->first + ".processing";
    PumpUntil([&] {
      return TTestProducer::Taken().size() == 1 && ReadLockFileWorkers(Books(lockFile)).Entries.size() == 1;
    });
    workersBeforeSecond = ReadLockFileWorkers(Books(lockFile)).Entries;
  };
  source->Check();
  ASSERT_TRUE(PumpUntil([&] { return TTestProducer::Taken().size() == 2 && FManager->ThreadCount() == 0; }));

  ASSERT_EQ(workersBeforeSecond.size(), 1u);
  EXPECT_EQ(workersBeforeSecond.front().Key, "S1") << "the source's entry keeps the book from looking finished";
  const auto productions = TTestProducer::Taken();
  for (const auto& p : productions) {
    SCOPED_TRACE(p.ProducerId);
    EXPECT_EQ(p.BookId, "C100");
    EXPECT_EQ(p.MediaType, "DVDR");
    EXPECT_EQ(p.Copies, 2);
    EXPECT_TRUE(p.BookThere);
  }
  EXPECT_EQ(productions[0].ProducerId, "P1");
  EXPECT_EQ(productions[1].ProducerId, "P2");
  const auto& workers = productions[1].Workers;
  const auto listed = [&](const std::string& AId) {
    return std::any_of(workers.begin(), workers.end(), [&](const platform::IniEntry& AEntry) { return AEntry.Key == AId; });
  };
  EXPECT_TRUE(listed("P2"));
  EXPECT_FALSE(listed("P1"));
  const auto books = HandedOver();
  ASSERT_EQ(books.size(), 1u);
  EXPECT_TRUE(ReadLockFileWorkers(Books(books.begin()->first + ".processing")).Entries.empty());
  source->Cleanup();
  EXPECT_TRUE(Listing().empty());
}

TEST_F(KVBBooksHandOver, OnlyProducersActiveAtTheStartAndStillActiveAreMade) {
  WriteConfig(R"({"Active": true})", Producers({"P1", "-P2", "P3"}));
  auto source = MakeHandingSource();
  WriteConfig(R"({"Active": true})", Producers({"-P1", "P2", "P3"}));
  Deliver("Book.rmf", "C1");
  WriteImage("Book.iso", "image");
  source->Check();
  ASSERT_TRUE(PumpUntil([&] { return TTestProducer::Taken().size() == 1 && FManager->ThreadCount() == 0; }));
  EXPECT_EQ(TTestProducer::Taken().front().ProducerId, "P3");
  EXPECT_EQ(FLog.Count(TLogLevel::Information, "Producter Id=P1"), 1) << "asked, and found switched off";
  EXPECT_EQ(FLog.Count(TLogLevel::Information, "Producter Id=P2"), 0) << "switched on after the start";
}

// A book without a producer entry would look finished to the next Cleanup,
// which would delete it unproduced.
TEST_F(KVBBooksHandOver, ABookThatNoProducerTookIsKeptAndHandedOverAgain) {
  WriteFileBytes(FFolder / "file", "not a folder");
  TJsonObject unmakable = TJsonObject::parse(Producers({"P1"}));
  unmakable["P1"]["Work Folder"] = FFolder / "file/work";
  const struct {
    const char* Name;
    std::string Producers;
    const char* Logged;  // what tells why
  } cases[] = {
      {"none active", Producers({"-P1"}), "Producter Id=P1"},
      {"its work folder cannot be made", unmakable.dump(), "TProducerThread.Create="},
      {"an unregistered type", Producers({"P1"}, "{00000000-0000-0000-0000-000000000000}"), "not registered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Books());
    fs::create_directories(Books());
    FLog.Clear();
    WriteConfig(R"({"Active": true})", Producers({"P1"}));
    auto source = MakeHandingSource();
    source->ProducersDoneAtOnce = 0;
    WriteConfig(R"({"Active": true})", c.Producers);
    Deliver("Book.rmf", "C1");
    WriteImage("Book.iso", "image");
    for (int cycle = 1; cycle <= 3; ++cycle) {
      source->Cleanup();
      source->Check();
      EXPECT_EQ(Listing(), (std::vector<std::string>{"Book.iso", "Book.rmf"}))
          << "cycle " << cycle << ": back under the names it came with";
      EXPECT_EQ(ReadFileBytes(Books("Book.iso")), "image");
      EXPECT_EQ(FLog.Count(TLogLevel::Warning, "No producer took the book " + Books("Book.rmf") +
                                                   ", it stays in the books folder and will get picked up later on."),
                1)
          << "once while it stays untaken";
    }
    EXPECT_EQ(source->Jobs.size(), 3u) << "handed over again by every cycle";
    EXPECT_TRUE(FLog.Contains(c.Logged));
    int exceptions = 0;
    for (const auto& line : FLog.Lines()) exceptions += line.Level == TLogLevel::Exception;
    EXPECT_LE(exceptions, 1) << "why the producer was not made, once while it recurs";
    EXPECT_TRUE(TTestProducer::Taken().empty());
  }
}

// A producer that cannot be made when a book comes must not lose its disc:
// the book waits for it, every cycle (or start) tries it again, and once it
// can be made it produces the book; one switched off or taken out meanwhile
// gives the book up.
TEST_F(KVBBooksHandOver, AProducerThatCannotBeMadeKeepsTheBookAndGetsItOnceItCan) {
  WriteFileBytes(FFolder / "file", "not a folder");
  const TJsonObject good = TJsonObject::parse(Producers({"P1", "P2", "P3"}));
  TJsonObject unregistered = good;
  unregistered["P2"]["Type"] = "{5b1f0c7e-2d4a-4e8b-9c3d-7a6e5f4b3c21}";
  TJsonObject belowAFile = good;
  belowAFile["P2"]["Work Folder"] = FFolder / "file/work";
  TJsonObject switchedOff = good;
  switchedOff["P2"]["Active"] = false;
  TJsonObject takenOut = good;
  takenOut.erase("P2");
  TJsonObject inTemporary = good;
  inTemporary["P2"].erase("Work Folder");
  const fs::path othersFolder = fs::path(FFolder.StateFolder()) / "halvora-work-P2";
  const struct {
    const char* Name;
    const TJsonObject& Broken;
    const TJsonObject& Then;
    bool ByRestart;
    int SecondProductions;  // by P2 once the setting changed
    // P2's default work folder is one that others may write
    // until the setting changes, and is then taken away.
    bool OthersFolder = false;
  } cases[] = {
      {"a default work folder that others may write, taken away", inTemporary, inTemporary, false, 2, true},
      {"an unregistered type, mended", unregistered, good, false, 2},
      {"a work folder below a file, mended", belowAFile, good, false, 2},
      {"a work folder below a file, mended, at the start", belowAFile, good, true, 2},
      {"an unregistered type, switched off", unregistered, switchedOff, false, 0},
      {"a work folder below a file, taken out", belowAFile, takenOut, false, 0},
  };
  const auto count = [&](TLogLevel ALevel, const std::string& AText) {
    int n = 0;
    for (const auto& line : FLog.Lines()) n += line.Level == ALevel && line.PayLoad.find(AText) != std::string::npos;
    return n;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Books());
    fs::create_directories(Books());
    FLog.Clear();
    TTestProducer::Productions.clear();
    if (c.OthersFolder) {
      fs::create_directory(othersFolder);
      fs::permissions(othersFolder, fs::perms::all);
    }
    WriteConfig(R"({"Active": true})", c.Broken.dump());
    auto source = MakeHandingSource();
    source->ProducersDoneAtOnce = 0;
    for (const char* name : {"Book1", "Book2"}) {
      Deliver(std::string(name) + ".rmf", std::string("C") + name);
      WriteImage(std::string(name) + ".iso", name);
    }
    for (int cycle = 1; cycle <= 3; ++cycle) {
      source->Cleanup();
      source->Check();
      ASSERT_TRUE(PumpUntil([&] { return TTestProducer::Taken().size() == 4 && FManager->ThreadCount() == 0; }));
      const auto books = HandedOver();
      ASSERT_EQ(books.size(), 2u) << "cycle " << cycle << ": kept for P2";
      for (const auto& [base, image] : books) {
        const TLockFileRecord record = ReadLockFile(Books(base + ".processing"));
        EXPECT_EQ(halvora::test::WorkerIds(Books(base + ".processing")), std::vector<std::string>{"P2"});
        ASSERT_TRUE(record.Job("P2"));
        EXPECT_EQ(record.Job("P2")->Step, TJobStep::Waiting);
      }
    }
    for (const auto& p : TTestProducer::Taken()) EXPECT_NE(p.ProducerId, "P2");
    EXPECT_EQ(count(TLogLevel::Exception, "ProducerFactory"), 2) << "once for each book while it stays so";
    EXPECT_EQ(count(TLogLevel::Information, "Producter Id=P2"), 2)
        << "the tries again at later cycles write no line while nothing changed";
    EXPECT_EQ(count(TLogLevel::Error, "The producer P2 cannot be made for the book "), 2);
    EXPECT_EQ(count(TLogLevel::Error, "it is tried again at every cycle of the source and at each start"), 2);

    if (c.OthersFolder) {
      EXPECT_EQ(count(TLogLevel::Error, "(refused " + othersFolder.string() +
                                            ": users other than root may write the folder " + othersFolder.string() + ")"),
                2);
      fs::remove(othersFolder);
    }
    WriteConfig(R"({"Active": true})", c.Then.dump());
    if (c.ByRestart) {
      source.reset();
      source = MakeHandingSource();
      source->TakeUpInterruptedBooks();
    } else {
      source->Cleanup();
      source->Check();
    }
    ASSERT_TRUE(PumpUntil([&] {
      return TTestProducer::Taken().size() == 4u + c.SecondProductions && FManager->ThreadCount() == 0;
    }));
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& p : TTestProducer::Taken()) {
      EXPECT_TRUE(seen.insert({p.BookId, p.ProducerId}).second) << p.BookId << " " << p.ProducerId << " twice";
      EXPECT_TRUE(p.BookThere);
    }
    if (c.SecondProductions == 0) {
      EXPECT_EQ(count(TLogLevel::Information, "P2 is no longer an active producer, so the book "), 2);
    }
    source->Cleanup();
    EXPECT_TRUE(Listing().empty()) << "cleared once every producer had it";
  }
}

// A lock file that records a waiting producer makes that producer only
// while the service owns it: one that another user owns, or took over,
// makes none, also when the producer could be made now.
TEST_F(KVBBooksHandOver, AWaitingProducerIsNotMadeForALockFileOfAnotherUser) {
  TJsonObject broken = TJsonObject::parse(Producers({"P1", "P2"}));
  broken["P2"]["Type"] = "{5b1f0c7e-2d4a-4e8b-9c3d-7a6e5f4b3c21}";
  WriteConfig(R"({"Active": true})", broken.dump());
  auto source = MakeHandingSource();
  source->ProducersDoneAtOnce = 0;
  Deliver("Book.rmf", "C1");
  WriteImage("Book.iso", "image");
  source->Check();
  ASSERT_TRUE(PumpUntil([&] { return TTestProducer::Taken().size() == 1 && FManager->ThreadCount() == 0; }));
  const auto books = HandedOver();
  ASSERT_EQ(books.size(), 1u);
  const std::string lock = Books(books.begin()->first + ".processing");
  ASSERT_EQ(ReadLockFile(lock).Job("P2")->Step, TJobStep::Waiting);
  for (const auto& entry : fs::directory_iterator(Books()))
    ASSERT_EQ(::chown(entry.path().c_str(), User, User), 0);

  WriteConfig(R"({"Active": true})", Producers({"P1", "P2"}));
  source->Cleanup();
  source->Check();
  source.reset();
  source = MakeHandingSource();
  source->TakeUpInterruptedBooks();
  source->Check();
  ASSERT_TRUE(PumpUntil([&] { return FManager->ThreadCount() == 0; }));
  ASSERT_EQ(TTestProducer::Taken().size(), 1u);
  EXPECT_EQ(TTestProducer::Taken().front().ProducerId, "P1");
  EXPECT_EQ(ReadLockFile(lock).Job("P2")->Step, TJobStep::Waiting);
}

TEST_F(KVBBooksHandOver, ManyBooksAreEachProducedOnceByEveryProducerAndDeletedOnlyAfterTheLast) {
  constexpr int BookCount = 24;
  const std::vector<std::string> producers{"P1", "P2", "P3"};
  WriteConfig(R"({"Type": "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}", "Active": true, "Check Interval": 1})",
              Producers(producers));
  TTestProducer::MaxPauseMilliSecs = 20;
  const auto deliver = [&](int AFrom, int ATo) {
    for (int i = AFrom; i < ATo; ++i) {
      const std::string name = "Book" + std::to_string(i);
      WriteImage(name + ".part", "image " + std::to_string(i));
      Deliver(name + ".rmf", "C" + std::to_string(i));
      fs::rename(Books(name + ".part"), Books(name + ".iso"));
    }
  };
  deliver(0, BookCount / 2);
  RegisterKVBBooksSourceType();
  FManager->StartThread();
  deliver(BookCount / 2, BookCount);  // while the source runs
  const size_t expected = BookCount * producers.size();
  EXPECT_TRUE(PumpUntil([&] { return TTestProducer::Taken().size() == expected && Listing().empty(); }))
      << TTestProducer::Taken().size() << " productions";

  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& p : TTestProducer::Taken()) {
    SCOPED_TRACE(p.BookId + " " + p.ProducerId);
    EXPECT_TRUE(p.BookThere) << "the book was there while its producer worked";
    EXPECT_TRUE(seen.insert({p.BookId, p.ProducerId}).second) << "produced once";
  }
  EXPECT_EQ(seen.size(), expected);
  EXPECT_FALSE(FLog.Has(TLogLevel::Exception, "Exception Class"));
  FManager->StopThread();
}

// A lock file lies in a folder that a desktop user fills: whatever one says
// of a hand-over or a job, the start never moves, produces or clears away a
// book that the lock file is not the record of.
TEST_F(KVBBooksHandOver, JunkInALockFileNeverMovesProducesOrClearsAnotherBook) {
  WriteConfig(R"({"Active": true})", Producers({"P1"}));
  const std::string guid1 = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
  const std::string guid2 = "7A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9";
  const std::string job = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  const std::string stamp = "2024-05-01 10:00:00";
  const auto handOver = [](const std::string& AFrom, const std::string& ATo) {
    return std::vector<platform::IniWrite>{{"Handover", "Source", "S1"}, {"Handover", "From", AFrom},
                                           {"Handover", "To", ATo}};
  };
  const struct {
    const char* Name;
    std::string LockFile;  // written beside the two books
    std::vector<platform::IniWrite> Entries;
  } cases[] = {
      {"a hand-over under another name that names a book in production", "Junk.processing",
       [&] {
         auto e = handOver("C9", guid1);
         e.push_back({"Workers", "S1", stamp});
         return e;
       }()},
      {"a delivered book's own lock file that names a book in production", "C2.processing",
       [&] {
         auto e = handOver("C2", guid1);
         e.push_back({"Workers", "S1", stamp});
         return e;
       }()},
      {"a producer's entry under a name that is not the hand-over's", guid2 + ".processing",
       [&] {
         auto e = handOver("C3", guid1);
         e.push_back({"Workers", "P1", stamp});
         e.push_back({"Jobs", "P1", "0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9,made"});
         return e;
       }()},
      {"a copy of the book in production under a name of its own, with its job", guid2 + ".processing",
       [&] {
         auto e = handOver("C1", guid2);
         e.push_back({"Workers", "P1", stamp});
         e.push_back({"Jobs", "P1", job + ",submitted"});
         return e;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FLog.Clear();
    fs::remove_all(Books());
    // A book kept after its job failed, and one delivered and not yet taken.
    Deliver(guid1 + ".rmf", "C1");
    WriteImage(guid1 + ".iso", "image 1");
    auto production = handOver("C1", guid1);
    production.push_back({"Workers", "P1", stamp});
    production.push_back({"Jobs", "P1", job + ",ended"});
    platform::WriteIniStrings(Books(guid1 + ".processing"), production);
    Deliver("C2.rmf", "C2");
    WriteImage("C2.iso", "image 2");
    if (c.LockFile == guid2 + ".processing") {
      Deliver(guid2 + ".rmf", "C1");
      WriteImage(guid2 + ".iso", "image 1");
    }
    platform::WriteIniStrings(Books(c.LockFile), c.Entries);
    std::map<std::string, std::string> before;
    for (const std::string& name : Listing()) before[name] = ReadFileBytes(Books(name));

    auto source = MakeHandingSource();
    source->TakeUpInterruptedBooks();
    EXPECT_EQ(FManager->ThreadCount(), 0u) << "no producer was made";

    std::map<std::string, std::string> after;
    for (const std::string& name : Listing()) after[name] = ReadFileBytes(Books(name));
    EXPECT_EQ(after, before);
    EXPECT_TRUE(FLog.Contains(Books(c.LockFile) + " is left as it is")) << c.LockFile;
    EXPECT_FALSE(FLog.Contains("Brought back"));
  }
}

// A book that a source handed over before it was switched off is finished by
// the source that takes it up, and the hand-over entry of the first goes with
// it: with a producer the book is cleared once produced, without one it is
// delivered again.
class KVBBooksOfASourceSwitchedOff : public KVBBooksHandOver {
 protected:
  const std::string FGuid = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";

  void TakeUp(const std::string& AProducer) { TakeUpWith(Producers({AProducer})); }

  // As TakeUp, with AProducers as the configuration's "Producers".
  void TakeUpWith(const std::string& AProducers) {
    WriteConfig(R"({"Type": "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}", "Active": true})", AProducers);
    Deliver(FGuid + ".rmf", "C1");
    WriteImage(FGuid + ".iso", "image 1");
    platform::WriteIniStrings(Books(FGuid + ".processing"), {{"Workers", "S0", "2024-05-01 10:00:00"},
                                                             {"Handover", "Source", "S0"},
                                                             {"Handover", "From", "C1"},
                                                             {"Handover", "To", FGuid}});
    FSource = MakeHandingSource();
    FSource->TakeUpInterruptedBooks();
  }

  std::shared_ptr<TTestSource> FSource;
};

TEST_F(KVBBooksOfASourceSwitchedOff, AreClearedOnceProduced) {
  TakeUp("P1");
  ASSERT_TRUE(PumpUntil([&] { return TTestProducer::Taken().size() == 1 && FManager->ThreadCount() == 0; }));
  EXPECT_TRUE(ReadLockFileWorkers(Books(FGuid + ".processing")).Entries.empty());
  FSource->Cleanup();
  EXPECT_TRUE(Listing().empty());
}

TEST_F(KVBBooksOfASourceSwitchedOff, AreDeliveredAgainWhenNoProducerTakesThem) {
  TakeUp("-P1");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"C1.iso", "C1.rmf"})) << "under the names it was delivered with";
}

// An RMF file that cannot be read once it has its new name (here a link put
// in its place) makes no producer, and the book is delivered again: its
// image and lock file never go the way of a finished book's.
TEST_F(KVBBooksSource, AnRMFFileUnreadableAfterItsMoveKeepsTheBook) {
  Deliver("Book.rmf", "C100");
  WriteImage("Book.iso", "image of C100");
  auto source = MakeSource();
  std::string moved;
  source->AfterRename = [&](int ARename) {
    if (ARename != 3) return;
    for (const auto& entry : fs::directory_iterator(Books()))
      if (entry.path().extension() == ".rmf") moved = entry.path().string();
    fs::rename(moved, Books(".saved.rmf.txt"));
    fs::create_symlink(Books(".saved.rmf.txt"), moved);
  };
  source->Check();
  source->AfterRename = nullptr;
  ASSERT_FALSE(moved.empty());
  const std::string base = moved.substr(0, moved.size() - 4);
  EXPECT_TRUE(source->Jobs.empty());
  EXPECT_TRUE(FLog.Has(TLogLevel::Exception, "doAddFileToProduction"));
  EXPECT_FALSE(fs::exists(base + ".processing")) << "delivered again";

  source->Cleanup();
  EXPECT_TRUE(fs::exists(Books("Book.iso")));
  EXPECT_TRUE(fs::is_symlink(Books("Book.rmf"))) << "under the names it came with";
}

// A work folder that cannot be cleared of temporaries (a network path of a
// producer switched off) never keeps an interrupted book from being taken up.
TEST_F(KVBBooksOfASourceSwitchedOff, AreTakenUpWhateverTheOtherProducersWorkFolders) {
  TJsonObject producers = TJsonObject::parse(Producers({"P1"}));
  producers["P2"] = {{"Type", TestProducerTypeId}, {"Active", false}, {"Work Folder", "\\\\server\\share\\work"}};
  TakeUpWith(producers.dump());
  ASSERT_TRUE(PumpUntil([&] { return TTestProducer::Taken().size() == 1 && FManager->ThreadCount() == 0; }));
  EXPECT_TRUE(FLog.Contains("Work Folder of P2 not cleared of temporaries"));
}

// Windows-1252, the code page of the lock file, has no "Ł" or "Ź": the ids
// stand in it as "?ód?" and "?ród?o", and every lookup finds them in that
// form, at the hand-over, at the producer's end and after a restart.
TEST_F(KVBBooksHandOver, IdsThatTheLockFilesCodePageCannotHoldAreFoundAgain) {
  TJsonObject config = TJsonObject::object();
  config["Sources"]["Źródło"] = {{"Type", KVBBooksSourceTypeId}, {"Active", true}};
  config["Producers"] = TJsonObject::parse(Producers({"Łódź"}));
  FFolder.WriteConfig(config);
  auto source = THalvoraThread::Create<TTestSource>(FManager.get(), "Źródło");
  source->ProducersDoneAtOnce = 0;
  Deliver("Book.rmf", "C1");
  WriteImage("Book.iso", "image");
  source->Check();
  ASSERT_TRUE(PumpUntil([&] { return TTestProducer::Taken().size() == 1 && FManager->ThreadCount() == 0; }));
  const auto books = HandedOver();
  ASSERT_EQ(books.size(), 1u);
  const std::string lock = Books(books.begin()->first + ".processing");
  EXPECT_TRUE(ReadLockFileWorkers(lock).Entries.empty());
  EXPECT_TRUE(ReadFileBytes(lock).starts_with("\xEF\xBB\xBF")) << "UTF-8, so that every id reads back";
  EXPECT_NE(ReadFileBytes(lock).find("Źródło"), std::string::npos);
  source->Cleanup();
  EXPECT_TRUE(Listing().empty());

  // A producer's run that a kill cut short is taken up and ends.
  const std::string guid = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
  Deliver(guid + ".rmf", "C2");
  WriteImage(guid + ".iso", "image 2");
  platform::WriteIniStrings(Books(guid + ".processing"),
                            {{"Workers", "Łódź", "2024-05-01"},
                             {"Handover", "Source", "Źródło"},
                             {"Handover", "From", "C2"},
                             {"Handover", "To", guid},
                             {"Jobs", "Łódź", "0f8fad5b-d9cb-469f-a165-70867728950e,made"}});
  source->TakeUpInterruptedBooks();
  ASSERT_TRUE(PumpUntil([&] { return TTestProducer::Taken().size() == 2 && FManager->ThreadCount() == 0; }));
  EXPECT_EQ(TTestProducer::Taken().back().ProducerId, "Łódź");
  source->Cleanup();
  EXPECT_TRUE(Listing().empty());

  // One that an earlier version wrote in Windows-1252, with "?" for what
  // that lacks, is taken up too.
  Deliver(guid + ".rmf", "C3");
  WriteImage(guid + ".iso", "image 3");
  WriteFileBytes(Books(guid + ".processing"), "[Workers]\r\n?\xF3" "d?=2024-05-01\r\n[Handover]\r\nSource=?r\xF3" "d?o\r\n"
                                               "From=C3\r\nTo=" + guid + "\r\n[Jobs]\r\n?\xF3" "d?="
                                               "0f8fad5b-d9cb-469f-a165-70867728950f,made\r\n");
  source->TakeUpInterruptedBooks();
  ASSERT_TRUE(PumpUntil([&] { return TTestProducer::Taken().size() == 3 && FManager->ThreadCount() == 0; }));
  EXPECT_EQ(TTestProducer::Taken().back().ProducerId, "Łódź");
  source->Cleanup();
  EXPECT_TRUE(Listing().empty());
  EXPECT_FALSE(FLog.Contains("WorkerId doesn't exists in Lock File"));
  EXPECT_FALSE(FLog.Contains("cannot be taken up"));
}

// Only the service's own record of a finished book, a section "Workers"
// without entries, lets a book go. A lock file that a power loss or a
// failed copy left empty, cut short or garbled says nothing of its book,
// which stays as it is, neither produced nor deleted, with one warning.
TEST_F(KVBBooksSource, ALockFileWithoutWorkersKeepsItsBook) {
  const struct {
    const char* Book;
    std::string Bytes;
  } cases[] = {
      {"Empty", ""},
      {"CutShort", "[Work"},
      {"Random", std::string("\x8F\x00\xFF\x13[\xC3\r\n\xFE", 9)},
      {"OtherSections", "[Handover]\r\nSource=S1\r\n"},
  };
  std::vector<std::string> files;
  for (const auto& c : cases) {
    Deliver(std::string(c.Book) + ".rmf", "C1");
    WriteImage(std::string(c.Book) + ".iso", "image");
    WriteFileBytes(Books(std::string(c.Book) + ".processing"), c.Bytes);
    for (const char* extension : {".iso", ".processing", ".rmf"}) files.push_back(c.Book + std::string(extension));
  }
  std::sort(files.begin(), files.end());
  auto source = MakeSource();
  source->TakeUpInterruptedBooks();
  for (int cycle = 0; cycle < 3; ++cycle) {
    source->Cleanup();
    source->Check();
  }
  EXPECT_EQ(Listing(), files);
  EXPECT_TRUE(source->Jobs.empty());
  for (const auto& c : cases)
    EXPECT_EQ(FLog.Count(TLogLevel::Warning, Books(std::string(c.Book) + ".processing") +
                                                 " is left as it is: it has no section \"Workers\", so it is no "
                                                 "record of a finished book"),
              1)
        << c.Book;
}

// A book whose name the hand-over can never take is reported once while it
// stays, and again once it came back after it had gone.
TEST_F(KVBBooksSource, ABookWhoseNameCannotBeHandedOverIsReportedOnceWhileItStays) {
  const struct {
    const char* Name;
    std::string Base;
    std::string Why;
  } cases[] = {
      {"a line break", "Bok\nett", "its name holds a line break"},
      {"too long for its lock file", std::string(230, 'b'), "its name is too long for its lock file"},
      {"a blank at its end", "Bok ", "its name begins or ends with a blank"},
      {"bytes that are not UTF-8", "bok\xFF", "its name is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Books());
    fs::create_directories(Books());
    FLog.Clear();
    auto source = MakeSource();
    // As the log writes it: the line break and the odd byte as escapes.
    const std::string line = qtk::LogLineText("The book " + Books(c.Base + ".rmf") + " is left where it is: " + c.Why +
                                              ", which its lock file cannot hold; rename its files to have it taken");
    const auto deliver = [&] {
      Deliver(c.Base + ".rmf", "C1");
      WriteImage(c.Base + ".iso", "image");
    };
    deliver();
    for (int cycle = 0; cycle < 3; ++cycle) {
      source->Cleanup();
      source->Check();
    }
    EXPECT_EQ(FLog.Count(TLogLevel::Warning, line), 1);
    EXPECT_FALSE(FLog.Has(TLogLevel::Exception, "Exception Class"));
    EXPECT_EQ(Listing(), (std::vector<std::string>{c.Base + ".iso", c.Base + ".rmf"})) << "left as it came";

    fs::remove(Books(c.Base + ".rmf"));
    source->Check();
    deliver();
    source->Check();
    EXPECT_EQ(FLog.Count(TLogLevel::Warning, line), 2) << "again once it came back";
  }
}

// At the start, what a job left behind when a kill came between its end and
// its cleanup goes: its work copies and device files, named by a job number
// that no lock file still in work records, written before the run began.
// Everything else stays.
TEST_F(KVBBooksHandOver, TheFilesOfEndedJobsAreRemovedAtTheStart) {
  const fs::path work = FFolder / "Work";
  const fs::path jobs = FFolder / "Jobs";
  AddDeviceFolder(jobs.string());
  const std::string ended = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string inWork = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  const std::string cleared = "16fd2706-8baf-433b-82eb-8c7fada847da";  // its producer left "Workers"
  const std::string held = "886313e1-3b8a-5372-9b90-0c9aee199e5d";
  const std::string late = "a3bb189e-8bf9-3888-9912-ace4e6543002";
  // The book whose job is still in work, in a sub-folder that this source
  // does not look into, and one with its producer gone from "Workers".
  fs::create_directories(Books("sub"));
  WriteLock("sub/" + Guid(1), "P1=2024-05-01\r\n", "P1=" + inWork + ",ended\r\n");
  WriteLock(Guid(2), "P2=2024-05-01\r\n", "P1=" + cleared + ",submitted\r\n");
  // Lock files that are not the service's record none of their jobs.
  WriteFileBytes(Books("Moved.processing"), "[Workers]\r\nP1=2024-05-01\r\n[Handover]\r\nSource=S1\r\nFrom=B\r\nTo=" +
                                                Guid(3) + "\r\n[Jobs]\r\nP1=" + ended + ",ended\r\n");
  fs::create_symlink(Books("Moved.processing"), Books(Guid(4) + ".processing"));
  // P2 has no "Work Folder": its own in the state folder. One under P3's
  // name that others may write is none of the service's.
  const fs::path own = fs::path(FFolder.StateFolder()) / "halvora-work-P2";
  const fs::path foreign = fs::path(FFolder.StateFolder()) / "halvora-work-P3";
  platform::MakeClosedFolder(own.string(), 0755);
  fs::create_directory(foreign);
  fs::permissions(foreign, fs::perms::all);
  const std::vector<fs::path> gone{work / (ended + ".iso"), work / (ended + ".btw"), jobs / (ended + ".DON"),
                                   work / ended / (ended + ".iso"), work / (cleared + ".iso"),
                                   own / ended / (ended + ".iso"), own / (ended + ".iso")};
  const std::vector<fs::path> kept{work / (ended + ".ERR"),       jobs / (ended + ".ERR"),
                                   work / ended / "labelfile.mrg", work / (inWork + ".iso"),
                                   jobs / (inWork + ".DON"),      work / inWork / (inWork + ".iso"),
                                   work / (held + ".iso"),        work / "notes.txt",
                                   work / ended,                  jobs / (ended + "x.DON"),
                                   foreign / (ended + ".iso")};
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& path : gone) WriteFileBytes(path, "LEFT");
  for (const auto& path : kept)
    if (!fs::exists(path)) WriteFileBytes(path, "KEPT");
  for (const auto& path : gone) fs::last_write_time(path, old);
  for (const auto& path : kept)
    if (fs::is_regular_file(path)) fs::last_write_time(path, old);
  WriteFileBytes(work / (late + ".iso"), "WRITTEN IN THIS RUN");
  const platform::TFd open(::open((work / (held + ".iso")).c_str(), O_RDONLY | O_CLOEXEC));

  TJsonObject producers = TJsonObject::parse(Producers({"P1"}));
  for (const char* id : {"P2", "P3"}) producers[id] = {{"Type", TestProducerTypeId}, {"Active", true}};
  WriteConfig(R"({"Active": true})", producers.dump());
  auto source = MakeHandingSource();
  source->TakeUpInterruptedBooks();
  for (const auto& path : gone) {
    EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_TRUE(FLog.Contains("Removed " + path.string() + ", which the job ")) << path;
  }
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::exists(work / (late + ".iso")));
}

namespace {

// The two users of a shared books folder in the tests below: the one who
// delivers a book, and the one who goes after it. Both without rights.
constexpr uid_t Victim = 1;
constexpr uid_t Attacker = User;

// Runs the shell command ACommand as AUser, with AArgs as $1, $2, ..., and
// waits for it to succeed.
void RunShellAs(uid_t AUser, const std::string& ACommand, std::vector<std::string> AArgs = {}) {
  const std::string id = std::to_string(AUser);
  std::vector<std::string> args{"--reuid=" + id, "--regid=" + id, "--clear-groups", "sh", "-c", ACommand, "sh"};
  args.insert(args.end(), AArgs.begin(), AArgs.end());
  halvora::test::TChildProcess child("/usr/bin/setpriv", args);
  const int status = child.WaitForExit(10s);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ACommand << " as " << AUser;
}

struct stat StatOf(const std::string& APath) {
  struct stat st {};
  EXPECT_EQ(::lstat(APath.c_str(), &st), 0) << APath;
  return st;
}

// A fake clock that runs one step of a test at the next sleep of the code
// under test, the moment between two of its steps.
class TClockWithAStep : public halvora::test::TFakeClock {
 public:
  using TFakeClock::TFakeClock;
  std::function<void()> AtNextSleep;
  void Sleep(int64_t AMilliSeconds) override {
    if (const std::function<void()> step = std::exchange(AtNextSleep, nullptr)) step();
    TFakeClock::Sleep(AMilliSeconds);
  }
};

}  // namespace

// The books folder is shared and sticky, as /tmp is, and two users deliver
// into it; the service runs as root.
class KVBBooksFolderOfTwoUsers : public KVBBooksHandOver {
 protected:
  void SetUp() override {
    KVBBooksHandOver::SetUp();
    fs::permissions(FFolder.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(Books(), fs::perms::all | fs::perms::sticky_bit);
    WriteConfig(R"({"Active": true, "Sub Folders": true})", Producers({"P1"}));
  }

  // Gives the file or folder ARelative of the books folder to AUser, with
  // AMode.
  void Own(uid_t AUser, const std::string& ARelative, fs::perms AMode = fs::perms(0644)) {
    ASSERT_EQ(::lchown(Books(ARelative).c_str(), AUser, AUser), 0);
    fs::permissions(Books(ARelative), AMode);
  }
  // A book of AUser's in the books folder: ABase.rmf and AImage (0600).
  void DeliverAs(uid_t AUser, const std::string& ABase, const std::string& AImage) {
    Deliver(ABase + ".rmf", fs::path(ABase).filename().string());
    WriteImage(AImage, "image of " + ABase);
    Own(AUser, ABase + ".rmf", fs::perms(0600));
    Own(AUser, AImage, fs::perms(0600));
  }
};

// Another user's image, whose name begins with an RMF file's, is never given
// to that RMF file's book: its owner could neither have renamed it nor read
// it. Once its own RMF file comes, its own book takes it.
TEST_F(KVBBooksFolderOfTwoUsers, AnImageGoesOnlyWithAnRMFFileOfItsOwner) {
  Deliver("C12.rmf", "C12");
  Own(Attacker, "C12.rmf");
  WriteImage("C12345_del2.iso", "the victim's image");
  Own(Victim, "C12345_del2.iso", fs::perms(0600));
  auto source = MakeHandingSource();
  for (int pass = 0; pass < 2; ++pass) source->Check();
  EXPECT_TRUE(HandedOver().empty());
  EXPECT_EQ(Listing(), (std::vector<std::string>{"C12.rmf", "C12345_del2.iso"}));
  EXPECT_EQ(FLog.Count(TLogLevel::Warning, Books("C12345_del2.iso") + " is not taken for the book " + Books("C12.rmf") +
                                               ": it belongs to user 1, and the RMF file to user 65534"),
            1)
      << "once while it stays";

  Deliver("C12345.rmf", "C12345");
  Own(Victim, "C12345.rmf", fs::perms(0600));
  source->Check();
  const auto books = HandedOver();
  ASSERT_EQ(books.size(), 1u);
  EXPECT_EQ(books.begin()->second, "the victim's image");
  for (const char* extension : {".rmf", ".iso"})
    EXPECT_EQ(StatOf(Books(books.begin()->first + extension)).st_uid, Victim) << "still the victim's";
  EXPECT_TRUE(fs::exists(Books("C12.rmf")));
  ASSERT_TRUE(PumpUntil([] { return TTestProducer::Taken().size() == 1; }));
  EXPECT_EQ(TTestProducer::Taken().front().BookId, "C12345");
}

// The service's lock file of a finished book, moved by a user next to
// another user's book, is no lock file of that book: the book is neither
// cleared nor taken, and the line says why.
TEST_F(KVBBooksFolderOfTwoUsers, ALockFileMovedNextToAnotherBookLeavesThatBookAlone) {
  fs::create_directory(Books("s"));
  Own(Attacker, "s", fs::perms(0755));
  WriteLock("s/" + Guid(1));  // the attacker's own book, finished
  DeliverAs(Victim, "A2", "A2.iso");
  RunShellAs(Attacker, "mv \"$1\" \"$2\"", {Books("s/" + Guid(1) + ".processing"), Books("A2.processing")});
  ASSERT_EQ(StatOf(Books("A2.processing")).st_uid, 0u) << "the service's own file";

  auto source = MakeHandingSource();
  for (int cycle = 0; cycle < 2; ++cycle) {
    source->Cleanup();
    source->Check();
  }
  EXPECT_EQ(Listing(), (std::vector<std::string>{"A2.iso", "A2.processing", "A2.rmf"}));
  EXPECT_TRUE(source->Jobs.empty());
  EXPECT_EQ(FLog.Count(TLogLevel::Warning, Books("A2.processing") +
                                               " is left as it is, and so is its book: it records the hand-over of "
                                               "the book Delivered as " +
                                               Guid(1) + ", so it is no lock file of this one"),
            1);
}

// The service makes a book's lock file itself; one that a user makes in the
// moment between the service's look and its write stays the user's, and the
// book is not handed over through it.
TEST_F(KVBBooksFolderOfTwoUsers, ALockFileMadeByAUserMeanwhileIsNeverTakenOver) {
  DeliverAs(Victim, "A15", "A15.iso");
  auto clock = std::make_shared<TClockWithAStep>(qtk::EncodeDateTime(2024, 5, 1, 10, 20, 30, 0));
  const qtk::TScopedClock scoped(clock);
  auto source = MakeHandingSource();
  const std::string intruder = "[Workers]\r\nIntruder=1\r\n[Extra]\r\nKey=1\r\n";
  // The source waits a moment for the image before it locks the book.
  clock->AtNextSleep = [&] { RunShellAs(Attacker, "printf '%s' \"$2\" > \"$1\"", {Books("A15.processing"), intruder}); };
  source->Check();
  source->Check();
  EXPECT_TRUE(source->Jobs.empty()) << "not handed over";
  EXPECT_EQ(Listing(), (std::vector<std::string>{"A15.iso", "A15.processing", "A15.rmf"}));
  EXPECT_EQ(ReadFileBytes(Books("A15.processing")), intruder) << "nothing of the service's merged into it";
  EXPECT_EQ(StatOf(Books("A15.processing")).st_uid, Attacker);
  EXPECT_EQ(FLog.Count(TLogLevel::Warning, Books("A15.processing") +
                                               " is left as it is, and so is its book: another user owns it or may change it, so it is "
                                               "no lock file of the service"),
            1);
}

// At the start, a user's lock file that copies the job of another user's
// book keeps nothing from being taken up: only the service's lock files
// count.
TEST_F(KVBBooksFolderOfTwoUsers, AUsersCopyOfALockFileHoldsNoBookUp) {
  const std::string job = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  DeliverAs(Victim, Guid(1), Guid(1) + ".iso");
  WriteLock(Guid(1), "P1=2024-05-01\r\n", "P1=" + job + ",made\r\n");
  RunShellAs(Attacker, "cp \"$1\" \"$2\"", {Books(Guid(1) + ".processing"), Books("zz.processing")});
  auto source = MakeHandingSource();
  source->TakeUpInterruptedBooks();
  EXPECT_FALSE(FLog.Contains("is recorded in another lock file too"));
  EXPECT_TRUE(FLog.Contains("Brought back " + Books(Guid(1) + ".rmf")));
  ASSERT_TRUE(PumpUntil([] { return TTestProducer::Taken().size() == 1; }));
  EXPECT_EQ(TTestProducer::Taken().front().BookId, Guid(1));
}

// A sub-folder that its owner swaps for a link once the book in it has its
// new name leads none of the steps that follow elsewhere: the producers
// enter the lock file and read the book where it was listed.
TEST_F(KVBBooksFolderOfTwoUsers, ASubFolderSwappedDuringTheHandOverLeadsNoStepElsewhere) {
  fs::create_directory(Books("s1"));
  Own(Attacker, "s1", fs::perms(0755));
  DeliverAs(Attacker, "s1/B", "s1/B.iso");
  const std::string rootOnly = FFolder / "RootOnly";
  fs::create_directory(rootOnly);
  fs::permissions(rootOnly, fs::perms::owner_all);
  auto source = MakeHandingSource();
  source->BeforeFactory = [&](const std::string&) {
    RunShellAs(Attacker, "mv \"$1\" \"$1.old\" && ln -s \"$2\" \"$1\"", {Books("s1"), rootOnly});
  };
  source->Check();
  ASSERT_TRUE(PumpUntil([] { return TTestProducer::Taken().size() == 1; }));
  EXPECT_TRUE(fs::is_empty(rootOnly)) << "nothing made there";
  EXPECT_EQ(TTestProducer::Taken().front().BookId, "B");
  EXPECT_TRUE(TTestProducer::Taken().front().BookThere);
  ASSERT_EQ(HandedOver("s1.old").size(), 1u);
  const std::string lock = Books("s1.old/" + HandedOver("s1.old").begin()->first + ".processing");
  EXPECT_TRUE(ReadLockFile(lock).Job("P1")) << "the producer entered itself there";
}

// A file that the service renames in the books folder is no program
// afterwards, and still its owner's.
TEST_F(KVBBooksFolderOfTwoUsers, ARenameByTheServiceLeavesNoProgramInTheBooksFolder) {
  DeliverAs(Victim, "B", "B_1.iso");
  fs::permissions(Books("B.rmf"), fs::perms(0755));
  fs::permissions(Books("B_1.iso"), fs::perms(06755));
  auto source = MakeHandingSource();
  source->Check();
  const auto books = HandedOver();
  ASSERT_EQ(books.size(), 1u);
  for (const auto& [extension, mode] : {std::pair{".rmf", 0644u}, std::pair{".iso", 0644u}}) {
    const struct stat st = StatOf(Books(books.begin()->first + extension));
    EXPECT_EQ(st.st_mode & 07777, mode) << extension;
    EXPECT_EQ(st.st_uid, Victim) << extension;
  }
}

// The service does to a book only what its owner could: a book in a folder
// that its owner may not write is left where it is, without a lock file.
TEST_F(KVBBooksFolderOfTwoUsers, ABookIsHandedOverOnlyWhereItsOwnerCouldRenameIt) {
  fs::create_directory(Books("ro"));
  fs::permissions(Books("ro"), fs::perms(0755));
  DeliverAs(Victim, "ro/B", "ro/B.iso");
  auto source = MakeHandingSource();
  for (int pass = 0; pass < 2; ++pass) source->Check();
  EXPECT_EQ(Listing("ro"), (std::vector<std::string>{"B.iso", "B.rmf"}));
  EXPECT_TRUE(source->Jobs.empty());
  EXPECT_EQ(FLog.Count(TLogLevel::Warning, "The book " + Books("ro/B.rmf") +
                                               " is left where it is: its owner, user 1, may not rename and read its "
                                               "files in their folder"),
            1);
}

// At the start, while a user swaps a sub-folder and a link to another
// folder over and over, the temporaries of staged files that the start
// clears are never taken from that other folder.
TEST_F(KVBBooksSourceAndItsUsers, ASubFolderSwappedAtTheStartHasNoTemporaryRemovedElsewhere) {
  WriteConfig(R"({"Type": "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}", "Active": true, "Sub Folders": true})");
  const std::string elsewhere = FFolder / "Elsewhere";
  const std::string temporary = ".notes.txt.0123456789abcdef.tmp";
  fs::create_directories(elsewhere);
  fs::create_directory(Books("sub"));
  ASSERT_EQ(::chown(Books("sub").c_str(), User, User), 0);
  fs::create_directory_symlink(elsewhere, Books("link"));
  ASSERT_EQ(::lchown(Books("link").c_str(), User, User), 0);
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  WriteFileBytes(elsewhere + "/" + temporary, "NOT THE SERVICE'S");
  fs::last_write_time(elsewhere + "/" + temporary, old);
  const platform::TFd sub(::open(Books("sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

  auto source = MakeSource();
  const pid_t swapper = ::fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(User) != 0 || ::setuid(User) != 0) ::_exit(2);
    const int books = ::open(Books().c_str(), O_RDONLY | O_DIRECTORY);
    for (;;) ::renameat2(books, "sub", books, "link", RENAME_EXCHANGE);
  }
  int removed = 0;
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < until && fs::exists(elsewhere + "/" + temporary)) {
    {
      const platform::TFd file(
          ::openat(sub.Get(), temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      const struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
      ASSERT_EQ(::futimens(file.Get(), times), 0);
    }
    source->TakeUpInterruptedBooks();
    removed += ::faccessat(sub.Get(), temporary.c_str(), F_OK, 0) != 0;
  }
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
  EXPECT_TRUE(fs::exists(elsewhere + "/" + temporary));
  EXPECT_GT(removed, 0) << "the one in the sub-folder was removed";
}

// An RMF file larger than any real one is not read: its book stays for an
// operator with one line, and the books after it are handed over at once.
TEST_F(KVBBooksSource, AnRMFFileBeyondTheBoundIsNotReadAndHoldsNothingUp) {
  WriteImage("Huge.iso", "image");
  {
    const platform::TFd huge(::open(Books("Huge.rmf").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_EQ(::ftruncate(huge.Get(), int64_t{300} << 20), 0);  // sparse: no 300 MB on the disk
  }
  Deliver("Good.rmf", "C1");
  WriteImage("Good.iso", "good");
  // One at the bound costs its bytes and no more.
  WriteFileBytes(Books("Edge.rmf"), "[MergeMetaData]\r\ndc:identifier=C2\r\n" +
                                        std::string(TBook::MaxRMFBytes - 35, '\n'));
  ASSERT_EQ(fs::file_size(Books("Edge.rmf")), static_cast<uintmax_t>(TBook::MaxRMFBytes));
  WriteImage("Edge.iso", "edge");
  auto source = MakeSource();
  for (int pass = 0; pass < 2; ++pass) source->Check();
  EXPECT_EQ(HandedOver().size(), 2u);
  EXPECT_EQ(source->Jobs.size(), 2u);
  EXPECT_EQ(FLog.Count(TLogLevel::Error, "The RMF file " + Books("Huge.rmf") + " is larger than 1048576 bytes and is "
                                         "not read: its book stays in the books folder for an operator"),
            1);
  EXPECT_TRUE(fs::exists(Books("Huge.rmf")));
  EXPECT_TRUE(fs::exists(Books("Huge.iso")));
}

// A deep or wide tree of folders costs the walk a bounded number of
// descriptors, and the books in it and beside it are handed over; a tree
// deeper than the bound is not entered below it, with one line.
TEST_F(KVBBooksSource, ADeepOrWideTreeCostsABoundedNumberOfDescriptors) {
  WriteConfig(R"({"Type": "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}", "Active": true, "Sub Folders": true})");
  std::string deep = Books("d");
  std::string atTheBound;
  for (int level = 1; level <= 1100; ++level) {
    fs::create_directory(deep);
    if (level == MaxFolderDepth) atTheBound = deep;
    deep += "/d";
  }
  for (int i = 0; i < 1100; ++i) fs::create_directory(Books("w" + std::to_string(i)));
  Deliver("Top.rmf", "C1");
  WriteImage("Top.iso", "top");
  WriteFileBytes(atTheBound + "/Deep.rmf", "[MergeMetaData]\r\ndc:identifier=C2\r\n");
  WriteFileBytes(atTheBound + "/Deep.iso", "deep");
  WriteFileBytes(atTheBound + "/d/Below.rmf", "[MergeMetaData]\r\ndc:identifier=C3\r\n");
  WriteFileBytes(atTheBound + "/d/Below.iso", "below");
  const auto openDescriptors = [] {
    size_t n = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
    return n;
  };
  const size_t before = openDescriptors();
  auto source = MakeSource();
  size_t most = 0;
  source->BeforeFactory = [&](const std::string&) { most = std::max(most, openDescriptors()); };
  WriteConfig(R"({"Type": "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}", "Active": true, "Sub Folders": true})",
              R"({"P1": {"Active": true}})");
  source = MakeSource();
  source->BeforeFactory = [&](const std::string&) { most = std::max(most, openDescriptors()); };
  for (int pass = 0; pass < 2; ++pass) source->Check();
  EXPECT_EQ(source->Jobs.size(), 2u) << "the book beside the tree and the one at the bound";
  EXPECT_LT(most, before + 64);
  EXPECT_FALSE(FLog.Contains("Too many open files"));
  EXPECT_EQ(FLog.Count(TLogLevel::Warning, "The folder " + atTheBound + "/ lies 32 folders below the books folder: no "
                                           "folder below it is looked at"),
            1);
  EXPECT_TRUE(fs::exists(atTheBound + "/d/Below.rmf"));
}

// An image under the book's own name that another user owns is no more the
// book's than one under any other name.
TEST_F(KVBBooksFolderOfTwoUsers, AnImageUnderTheBooksOwnNameGoesOnlyWithAnRMFFileOfItsOwner) {
  WriteImage("C5.iso", "the attacker's image");
  Own(Attacker, "C5.iso");
  DeliverAs(Victim, "C5", "C5_del2.iso");
  auto source = MakeHandingSource();
  for (int pass = 0; pass < 2; ++pass) source->Check();
  EXPECT_TRUE(source->Jobs.empty());
  EXPECT_EQ(Listing(), (std::vector<std::string>{"C5.iso", "C5.rmf", "C5_del2.iso"})) << "no lock file, nothing moved";
  EXPECT_EQ(FLog.Count(TLogLevel::Warning, Books("C5.iso") + " is not taken for the book " + Books("C5.rmf") +
                                               ": it belongs to user 65534, and the RMF file to user 1"),
            1);
}

// A hand-over cut short is finished at the start also for a book whose RMF
// file came as "B.RMF".
TEST_F(KVBBooksHandOver, AHandOverCutShortIsFinishedWhateverTheCaseOfTheRMFFilesExtension) {
  WriteConfig(R"({"Active": true})", Producers({"P1"}));
  const std::string guid = Guid(7);
  Deliver("BOOK.RMF", "C1");
  WriteImage(guid + ".iso", "image");  // the image had moved
  WriteFileBytes(Books("BOOK.processing"), "[Workers]\r\nS1=2024-05-01\r\n[Handover]\r\nSource=S1\r\nFrom=BOOK\r\nTo=" +
                                               guid + "\r\n");
  auto source = MakeHandingSource();
  source->TakeUpInterruptedBooks();
  EXPECT_TRUE(FLog.Contains("its hand-over was finished")) << ::testing::PrintToString(FLog.PayLoads());
  ASSERT_TRUE(PumpUntil([] { return TTestProducer::Taken().size() == 1; }));
  EXPECT_EQ(TTestProducer::Taken().front().BookId, "C1");
  EXPECT_TRUE(fs::exists(Books(guid + ".rmf")));
  EXPECT_FALSE(fs::exists(Books("BOOK.RMF")));
}

// While part of the books folder cannot be walked, the start does not know
// every job still in work, and keeps the work copies of ended ones.
TEST_F(KVBBooksHandOver, WorkCopiesAreKeptWhileTheStartCannotSeeEveryLockFile) {
  const fs::path work = FFolder / "Work";
  const std::string ended = "0f8fad5b-d9cb-469f-a165-70867728950e";
  WriteFileBytes(work / (ended + ".iso"), "LEFT");
  fs::last_write_time(work / (ended + ".iso"), fs::file_time_type::clock::now() - std::chrono::hours(1));
  std::string deep = Books("d");
  for (int level = 0; level <= MaxFolderDepth; ++level) {
    fs::create_directory(deep);
    deep += "/d";
  }
  WriteConfig(R"({"Active": true})", Producers({"P1"}));
  auto source = MakeHandingSource();
  source->TakeUpInterruptedBooks();
  EXPECT_TRUE(fs::exists(work / (ended + ".iso")));
  EXPECT_TRUE(FLog.Contains("Work copies of ended jobs are kept, as not every lock file of the books folder could be read"));
  fs::remove_all(Books("d"));
  THalvoraThread::Create<TTestSource>(FManager.get(), "S1")->TakeUpInterruptedBooks();
  EXPECT_FALSE(fs::exists(work / (ended + ".iso"))) << "once it can, they go";
}

// Three sources on one books folder, each on its own thread, take every book
// once between them; the ones that lose a book to another leave nothing of
// their own, so no lock file stays under a delivered name.
TEST_F(KVBBooksHandOver, SeveralSourcesOnOneBooksFolderTakeEveryBookOnceAndLeaveNothing) {
  const std::string source = R"({"Type": "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}", "Active": true, "Check Interval": 1})";
  FFolder.WriteConfig(TJsonObject::parse(R"({"Sources": {"S1": )" + source + ", \"S2\": " + source + ", \"S3\": " + source +
                                         R"(}, "Producers": )" + Producers({"P1"}) + "}"));
  std::vector<std::shared_ptr<TTestSource>> sources;
  for (const char* id : {"S1", "S2", "S3"}) {
    sources.push_back(THalvoraThread::Create<TTestSource>(FManager.get(), id));
    sources.back()->ProducersDoneAtOnce = 0;
  }
  for (int i = 0; i < 20; ++i) {
    const std::string name = "C" + std::to_string(100 + i);
    WriteImage(name + ".iso", "image " + name);
    Deliver(name + ".rmf", name);
  }
  std::vector<std::thread> threads;
  for (const auto& each : sources)
    threads.emplace_back([each] {
      for (int pass = 0; pass < 3; ++pass) each->Check();
    });
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(PumpUntil([] { return TTestProducer::Taken().size() == 20; }));
  ASSERT_TRUE(PumpUntil([&] { return FManager->ThreadCount() == 0; }));
  std::set<std::string> produced;
  for (const auto& p : TTestProducer::Taken()) EXPECT_TRUE(produced.insert(p.BookId).second) << p.BookId << " twice";
  EXPECT_EQ(produced.size(), 20u);
  for (const std::string& name : Listing()) EXPECT_TRUE(std::regex_search(name, GuidBase)) << name << " under its delivered name";
  EXPECT_FALSE(FLog.Has(TLogLevel::Exception, "Exception Class"));
  sources.front()->Cleanup();
  EXPECT_TRUE(Listing().empty()) << "cleared once produced";
}

// A hand-over that a service beside this one left when it was killed (its
// lock file under the delivered name with the source's entry) is taken up
// at a cycle once it has been left a while, and the book is produced.
TEST_F(KVBBooksHandOver, AHandOverThatAKilledServiceLeftIsTakenUpAtALaterCycle) {
  WriteConfig(R"({"Active": true})", Producers({"P1"}));
  const std::string guid = Guid(9);
  Deliver("Book.rmf", "C1");
  WriteImage("Book.iso", "image");
  WriteFileBytes(Books("Book.processing"), "[Workers]\r\nS1=2024-05-01\r\n[Handover]\r\nSource=S1\r\nFrom=Book\r\nTo=" +
                                               guid + "\r\n");
  auto source = MakeHandingSource();
  FFolder.Clock().Advance(qtk::MilliSecondsBetween(qtk::Now(), qtk::FromSystemTime(std::chrono::system_clock::now())));
  source->Check();
  EXPECT_TRUE(fs::exists(Books("Book.processing"))) << "a hand-over that may still run";
  FFolder.Clock().Advance(TBookTakeUp::LeftHandOverMilliSecs + 1000);
  source->Check();
  ASSERT_TRUE(PumpUntil([] { return TTestProducer::Taken().size() == 1; }));
  EXPECT_EQ(TTestProducer::Taken().front().BookId, "C1");
  EXPECT_TRUE(fs::exists(Books(guid + ".rmf")));
  EXPECT_FALSE(fs::exists(Books("Book.processing")));
  EXPECT_TRUE(FLog.Contains("its hand-over was finished"));

  // One whose lock file has the new name already may have producers at
  // work, here or in another service: only a start takes it up.
  const std::string further = Guid(10);
  WriteFileBytes(Books(further + ".rmf"), "[MergeMetaData]\r\ndc:identifier=C2\r\n");
  WriteImage(further + ".iso", "image");
  WriteFileBytes(Books(further + ".processing"), "[Workers]\r\nS1=2024-05-01\r\nP1=2024-05-01\r\n[Handover]\r\n"
                                                 "Source=S1\r\nFrom=Other\r\nTo=" + further + "\r\n");
  FFolder.Clock().Advance(TBookTakeUp::LeftHandOverMilliSecs + 1000);
  FLog.Clear();
  source->Check();
  source->Check();
  EXPECT_FALSE(FLog.Contains("Brought back")) << ::testing::PrintToString(FLog.PayLoads());
  EXPECT_EQ(TTestProducer::Taken().size(), 1u);
  EXPECT_EQ(halvora::test::WorkerIds(Books(further + ".processing")), (std::vector<std::string>{"S1", "P1"}));
}

// The record of a hand-over gives the name a book came with back byte for
// byte, whatever the name's letters, so that a hand-over undone at the start
// puts the book back under it. One of an earlier version, in Windows-1252,
// that may have lost letters keeps the book locked instead.
TEST_F(KVBBooksHandOver, AHandOverUndoneAtTheStartPutsTheBookBackUnderItsOwnName) {
  WriteConfig(R"({"Active": true})", Producers({"P1"}));
  const std::string guid = Guid(11);
  for (const std::string name : {"Łódź", "Пушкин", "Åsa"}) {
    SCOPED_TRACE(name);
    fs::remove_all(Books());
    fs::create_directories(Books());
    auto source = MakeHandingSource();
    WriteImage(name + ".iso", "image");
    CreateLockFile(*source, *TBook::AtPath(Books(name + ".rmf")), "S1", guid);
    // The image had moved when the service was killed, and the RMF file has
    // gone since.
    fs::rename(Books(name + ".iso"), Books(guid + ".iso"));
    source->TakeUpInterruptedBooks();
    EXPECT_EQ(Listing(), (std::vector<std::string>{name + ".iso"})) << "delivered again, under its own name";
    EXPECT_TRUE(FLog.Contains("its hand-over was undone and it is delivered again"));
  }

  // An earlier version's record, under the name the book came with: the
  // lock file's own name gives it back.
  const std::string earlier = "[Workers]\r\nS1=2024-05-01\r\n[Handover]\r\nSource=S1\r\nFrom=?\xF3" "d?\r\nTo=" + guid +
                              "\r\n";
  fs::remove_all(Books());
  fs::create_directories(Books());
  WriteImage(guid + ".iso", "image");
  WriteFileBytes(Books("Łódź.processing"), earlier);
  MakeHandingSource()->TakeUpInterruptedBooks();
  EXPECT_EQ(Listing(), (std::vector<std::string>{"Łódź.iso"}));
  // Once moved to the new name, the record alone cannot tell the name.
  fs::remove_all(Books());
  fs::create_directories(Books());
  WriteImage(guid + ".iso", "image");
  WriteFileBytes(Books(guid + ".processing"), earlier);
  FLog.Clear();
  MakeHandingSource()->TakeUpInterruptedBooks();
  EXPECT_EQ(Listing(), (std::vector<std::string>{guid + ".iso", guid + ".processing"})) << "left locked";
  EXPECT_TRUE(FLog.Contains("cannot be undone: its lock file"));
}
