// The download mover against real download and books folders: which files
// make a book, the order of the moves, every refusal, links, images still
// held open, files that appear at the last moment, moves between file
// systems that must never show half a book, and the running thread.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "HVVarmina.Common.h"
#include "QTK.Log.h"
#include "TestProcess.h"
#include "VarminaDownloadThreadUnit.h"
#include "VarminaFolder.h"
#include "files/FileCopy.h"
#include "files/Files.h"
#include "files/TrustedFile.h"

using namespace varmina;
using namespace std::chrono_literals;
using halvora::test::ReadFileBytes;
using halvora::test::WriteFileBytes;
using qtk::TLogLevel;
using varmina::test::Listing;
using varmina::test::TVarminaFolder;
namespace fs = std::filesystem;

namespace {

using TNames = std::vector<std::string>;

// The mover with its cycle at hand and its moves recorded; BeforeMove and
// AfterMove run around each move of a file.
class TTestMover : public TVarminaDownloadThread {
 public:
  using TVarminaDownloadThread::TVarminaDownloadThread;
  // Runs one pass of the mover on the calling thread through the protected DoCycle, so a test can
  // check the result of each pass without starting the thread.
  void Cycle() { DoCycle(); }

  // Optional hooks. BeforeMove runs after the destination is recorded but before the real move,
  // and AfterMove runs only once the real move has returned.
  std::function<void(const std::string& ASource, const std::string& ADestination)> BeforeMove, AfterMove;
  TNames Moves;  // the destinations' names, in order

 protected:
  // The destination name is recorded first. A move that then fails or is stopped still appears in
  // Moves, as the stopped case below expects with "A.iso".
  void MoveFile(const std::string& ASource, const std::string& ADestination, bool AStoppable) override {
    Moves.push_back(fs::path(ADestination).filename().string());
    if (BeforeMove) BeforeMove(ASource, ADestination);
    TVarminaDownloadThread::MoveFile(ASource, ADestination, AStoppable);
    if (AfterMove) AfterMove(ASource, ADestination);
  }
};

// The mover is created without being started, for the service unless a test asks otherwise.
std::shared_ptr<TTestMover> NewMover(TVarminaProgram AProgram = TVarminaProgram::Service) {
  return qtk::TBasicThread::CreateThread<TTestMover>(AProgram);
}

// Each file holds its own name, so that a test can tell which one arrived.
void Put(const std::string& AFolder, const TNames& ANames) {
  // For example, "A (1).iso" holds the text "A (1).iso", so a delivered A.iso can be traced back
  // to it.
  for (const auto& name : ANames) WriteFileBytes(AFolder + "/" + name, name);
}

// The owner and group id that the root-only tests hand files and folders to.
constexpr uid_t Nobody = 65534;

// The download folder becomes nobody's, with the books folder open to all,
// as a desktop user's would be.
void GiveDownloadFolderToNobody(const TVarminaFolder& AFolder) {
  // Only the owner may list the fixture's folder, while others may pass through it to reach the
  // download and books folders.
  fs::permissions(AFolder / "", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  ASSERT_EQ(::chown(AFolder.Download().c_str(), Nobody, Nobody), 0);
  fs::permissions(AFolder.Books(), fs::perms::all);
}

// The files, each holding its name, made by AOwner with AMode.
void PutAs(uid_t AOwner, mode_t AMode, const std::string& AFolder, const TNames& ANames) {
  // The mode is set after the owner, so AMode is the one the file ends up with.
  for (const auto& name : ANames) {
    const std::string path = AFolder + "/" + name;
    WriteFileBytes(path, name);
    ASSERT_EQ(::chown(path.c_str(), AOwner, AOwner), 0);
    ASSERT_EQ(::chmod(path.c_str(), AMode), 0);
  }
}

// lstat reports a link itself rather than its target. A failure adds a non-fatal expectation and
// returns the zeroed stat.
struct stat StatOf(const std::string& APath) {
  struct stat st {};
  EXPECT_EQ(::lstat(APath.c_str(), &st), 0) << APath;
  return st;
}

}  // namespace

// Each case is one pass over a fresh download folder. The RMF needs exactly one image whose name
// starts with its stem. That image is moved first and renamed to the stem plus ".iso", while the
// RMF keeps its name. So "12.rmf" takes "123.iso", which arrives as 12.iso, and "B.ISO" arrives as
// B.iso.
TEST(VarminaMover, DeliversCompleteBooksImageFirst) {
  struct Case {
    const char* name;
    TNames download;
    std::map<std::string, std::string> delivered;  // name in books -> the file it was
    TNames moves;
    TNames left;  // still in the download folder
    std::string line;
  };
  // Zero or two images leave everything where it is with an information line. A lone image and
  // files in a sub-folder are ignored without one.
  const Case cases[] = {
      {"the plain pair", {"A.rmf", "A.iso"}, {{"A.iso", "A.iso"}, {"A.rmf", "A.rmf"}}, {"A.iso", "A.rmf"}, {}, ""},
      {"an image of another name", {"A.rmf", "A (1).iso"}, {{"A.iso", "A (1).iso"}, {"A.rmf", "A.rmf"}},
       {"A.iso", "A.rmf"}, {}, ""},
      {"two images", {"A.rmf", "A.iso", "A (1).iso"}, {}, {}, {"A (1).iso", "A.iso", "A.rmf"},
       "Found 2 ISO files for A.rmf"},
      {"a prefix", {"12.rmf", "123.iso"}, {{"12.iso", "123.iso"}, {"12.rmf", "12.rmf"}}, {"12.iso", "12.rmf"}, {},
       ""},
      {"a lone RMF", {"A.rmf"}, {}, {}, {"A.rmf"}, "Found 0 ISO files for A.rmf"},
      {"a lone image", {"A.iso"}, {}, {}, {"A.iso"}, ""},
      {"capitals", {"B.RMF", "B.ISO"}, {{"B.iso", "B.ISO"}, {"B.RMF", "B.RMF"}}, {"B.iso", "B.RMF"}, {}, ""},
      {"a sub-folder", {"sub/A.rmf", "sub/A.iso"}, {}, {}, {"sub/"}, ""},
      // A name from disk is never a mask.
      {"a star in the name", {"*.rmf", "x.iso"}, {}, {}, {"*.rmf", "x.iso"}, "Found 0 ISO files for *.rmf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVarminaFolder folder;
    Put(folder.Download(), c.download);
    auto mover = NewMover();
    mover->Cycle();

    TNames books;
    // The map keeps the names sorted, which gives the expected listing of the books folder.
    for (const auto& [name, from] : c.delivered) {
      books.push_back(name);
      EXPECT_EQ(ReadFileBytes(folder.Books() + "/" + name), from) << name;
    }
    EXPECT_EQ(Listing(folder.Books()), books);
    EXPECT_EQ(Listing(folder.Download()), c.left);
    EXPECT_EQ(mover->Moves, c.moves);
    if (!c.line.empty()) {
      EXPECT_EQ(folder.Log().Count(TLogLevel::Information, c.line), 1);
    }
    // A refusal in this table is only an information line: no case raises an exception or stops
    // the thread.
    EXPECT_FALSE(folder.Log().Contains("Exception Class"));
    EXPECT_FALSE(mover->Terminated());
  }
}

// Each case writes its own folders into the configuration. Either a pass delivers both files, or
// it leaves them in the download folder and logs the listed line at the listed level.
TEST(VarminaMover, FoldersThatCannotBeUsed) {
  struct Case {
    const char* name;
    std::string download;  // {d} and {b} stand for the fixture's two folders
    std::string books;
    std::string line;  // "" for a delivery
    TLogLevel level;
  };
  const Case cases[] = {
      {"books folder with a trailing delimiter", "{d}", "{b}/", "", TLogLevel::Information},
      {"blank books folder", "{d}", "", "Error moving file (Target folder  doesn't exists", TLogLevel::Exception},
      {"books folder of blanks", "{d}", "   ", "Error moving file (Target folder     doesn't exists",
       TLogLevel::Exception},
      {"missing books folder", "{d}", "{b}/missing", "Error moving file (Target folder {b}/missing/ doesn't exists",
       TLogLevel::Exception},
      {"download folder of blanks", "   ", "{b}",
       "Download folder [   ] is unassigned or doesn't exists. Skipping out", TLogLevel::Information},
      {"missing download folder", "{d}/missing", "{b}",
       "Download folder [{d}/missing] is unassigned or doesn't exists. Skipping out", TLogLevel::Information},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVarminaFolder folder;
    const auto expand = [&folder](std::string AText) {
      for (const auto& [token, path] : {std::pair{"{d}", folder.Download()}, std::pair{"{b}", folder.Books()}})
        if (const auto at = AText.find(token); at != std::string::npos) AText.replace(at, 3, path);
      return AText;
    };
    folder.WritePaths(expand(c.download), expand(c.books));
    Put(folder.Download(), {"A.rmf", "A.iso"});
    auto mover = NewMover();
    mover->Cycle();
    if (c.line.empty()) {
      EXPECT_EQ(Listing(folder.Books()), (TNames{"A.iso", "A.rmf"}));
      continue;
    }
    EXPECT_TRUE(folder.Log().Has(c.level, expand(c.line))) << expand(c.line);
    EXPECT_EQ(Listing(folder.Download()), (TNames{"A.iso", "A.rmf"}));
    EXPECT_TRUE(Listing(folder.Books()).empty());
    // A blank books folder must not be taken as the root directory.
    EXPECT_FALSE(fs::exists("/A.iso"));
  }
}

TEST(VarminaMover, ABookAlreadyInTheBooksFolderIsNeverReplaced) {
  struct Case {
    const char* name;
    std::string present;  // in the books folder before the cycle
    std::string text;
  };
  const Case cases[] = {
      {"RMF", "A.rmf", "RMF file already exists in destination"},
      {"image", "A.iso", "ISO file already exists in destination"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVarminaFolder folder;
    Put(folder.Download(), {"A.rmf", "A.iso"});
    WriteFileBytes(folder.Books() + "/" + c.present, "the book before");
    auto mover = NewMover();
    mover->Cycle();
    // A second pass shows that the refusal is not remembered: each pass logs it again, giving two
    // lines.
    mover->Cycle();
    int lines = 0;
    for (const auto& line : folder.Log().Lines())
      lines += line.Level == TLogLevel::Exception && line.PayLoad.find(" - Error moving file (" + c.text) != std::string::npos;
    EXPECT_EQ(lines, 2);
    EXPECT_TRUE(folder.Log().Has(TLogLevel::Exception, "Exception Class: EAssertionFailed"));
    EXPECT_EQ(Listing(folder.Download()), (TNames{"A.iso", "A.rmf"}));
    EXPECT_EQ(Listing(folder.Books()), TNames{c.present});
    EXPECT_EQ(ReadFileBytes(folder.Books() + "/" + c.present), "the book before");
  }
}

// BeforeMove creates the destination just before the real move, both for a rename and for a copy
// between file systems. The move must then fail instead of overwriting the file that appeared.
TEST(VarminaMover, AFileThatAppearsAfterTheChecksIsKept) {
  for (const bool crossing : {false, true}) {
    for (const std::string raced : {"A.iso", "A.rmf"}) {
      SCOPED_TRACE(raced + (crossing ? " between file systems" : " by a rename"));
      TVarminaFolder folder;
      std::unique_ptr<platform::TScopedCrossFileSystemMoves> seam;
      // For as long as the seam exists, moves take the path used between file systems.
      if (crossing) seam = std::make_unique<platform::TScopedCrossFileSystemMoves>();
      Put(folder.Download(), {"A.rmf", "A.iso"});
      auto mover = NewMover();
      mover->BeforeMove = [&](const std::string&, const std::string& ADestination) {
        if (fs::path(ADestination).filename() == raced) WriteFileBytes(ADestination, "another book");
      };
      mover->Cycle();
      EXPECT_TRUE(folder.Log().Has(TLogLevel::Exception, " - Error moving file (System Error.  Code: 17."));
      EXPECT_EQ(ReadFileBytes(folder.Books() + "/" + raced), "another book");
      // What was moved before the failure stays where it is.
      const TNames books = raced == "A.iso" ? TNames{"A.iso"} : TNames{"A.iso", "A.rmf"};
      const TNames left = raced == "A.iso" ? TNames{"A.iso", "A.rmf"} : TNames{"A.rmf"};
      EXPECT_EQ(Listing(folder.Books()), books);
      EXPECT_EQ(Listing(folder.Download()), left);
    }
  }
}

// Links and FIFOs are never moved, not even when they point at a file with a book's name outside
// the download folder.
TEST(VarminaMover, OnlyRegularFilesAreBooks) {
  struct Case {
    const char* name;
    std::function<void(const TVarminaFolder& AFolder)> setUp;
    std::string warned;  // relative to the download folder
  };
  const Case cases[] = {
      {"an RMF that is a link",
       [](const TVarminaFolder& AFolder) {
         WriteFileBytes(AFolder / "elsewhere.rmf", "[DDP]");
         fs::create_symlink(AFolder / "elsewhere.rmf", AFolder.Download() + "/A.rmf");
         WriteFileBytes(AFolder.Download() + "/A.iso", "image");
       },
       "A.rmf"},
      {"an image that is a link",
       [](const TVarminaFolder& AFolder) {
         WriteFileBytes(AFolder / "secret", "root only");
         fs::create_symlink(AFolder / "secret", AFolder.Download() + "/A (1).iso");
         WriteFileBytes(AFolder.Download() + "/A.rmf", "[DDP]");
       },
       "A (1).iso"},
      {"an image that is a FIFO",
       [](const TVarminaFolder& AFolder) {
         ::mkfifo((AFolder.Download() + "/A.iso").c_str(), 0644);
         WriteFileBytes(AFolder.Download() + "/A.rmf", "[DDP]");
       },
       "A.iso"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVarminaFolder folder;
    c.setUp(folder);
    const TNames before = Listing(folder.Download());
    auto mover = NewMover();
    mover->Cycle();
    // The second pass checks that the warning is not repeated for a file that stays.
    mover->Cycle();
    // Once while it stays, not every five seconds.
    EXPECT_EQ(folder.Log().Count(TLogLevel::Warning,
                                 folder.Download() + "/" + c.warned + " is not a regular file and is left where it is"),
              1);
    EXPECT_EQ(Listing(folder.Download()), before);
    EXPECT_TRUE(Listing(folder.Books()).empty());
    EXPECT_TRUE(mover->Moves.empty());
  }
}

TEST(VarminaMover, AnImageHeldOpenIsSkippedSilentlyAndTakenLater) {
  TVarminaFolder folder;
  Put(folder.Download(), {"A.rmf", "A.iso"});
  // The case uses the tray program. Its pass skips a held image without any word about it.
  auto mover = NewMover(TVarminaProgram::Tray);
  {
    // The holder keeps the image open until the end of this block. The test expects no warning, no
    // exception and no line naming the book while it is held.
    halvora::test::TFileHolder holder(folder.Download() + "/A.iso", 60000);
    folder.Log().Clear();
    mover->Cycle();
    EXPECT_EQ(Listing(folder.Download()), (TNames{"A.iso", "A.rmf"}));
    EXPECT_TRUE(Listing(folder.Books()).empty());
    for (const auto& line : folder.Log().Lines()) {
      EXPECT_NE(line.Level, TLogLevel::Warning) << line.PayLoad;
      EXPECT_NE(line.Level, TLogLevel::Exception) << line.PayLoad;
      EXPECT_EQ(line.PayLoad.find("A."), std::string::npos) << line.PayLoad;
    }
  }
  // Once the holder is gone, the next pass delivers the book.
  mover->Cycle();
  EXPECT_EQ(Listing(folder.Books()), (TNames{"A.iso", "A.rmf"}));
  EXPECT_TRUE(Listing(folder.Download()).empty());
}

// Between file systems, the 24 << 20 byte image is copied. Meanwhile a watcher lists the books
// folder: any A.iso it sees must have the full size (or have vanished), A.rmf may appear only
// after the whole image, and every other name must start with a dot.
TEST(VarminaMover, BetweenFileSystemsTheBooksFolderNeverShowsAPartialBook) {
  TVarminaFolder folder;
  const platform::TScopedCrossFileSystemMoves crossing;
  const std::string image(24 << 20, 'i');
  WriteFileBytes(folder.Download() + "/A.iso", image);
  WriteFileBytes(folder.Download() + "/A.rmf", "[DDP]\r\ncopies=1\r\n");
  std::atomic<bool> done{false};
  std::atomic<int> looks{0};
  std::set<std::string> seen;
  std::thread watcher([&] {
    while (!done.load()) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(folder.Books(), ec)) {
        const std::string name = entry.path().filename().string();
        seen.insert(name.starts_with('.') ? "hidden" : name);
        std::error_code sizeError;
        if (name == "A.iso") {
          const auto size = fs::file_size(entry.path(), sizeError);
          EXPECT_TRUE(sizeError || size == image.size()) << size;
        }
        // The RMF comes only after the whole image.
        if (name == "A.rmf") {
          EXPECT_EQ(fs::file_size(folder.Books() + "/A.iso", sizeError), image.size());
        }
      }
      looks.fetch_add(1);
    }
  });
  auto mover = NewMover();
  mover->Cycle();
  const int atEnd = looks.load();
  // Waiting for two more looks makes sure that one whole look began after the pass had ended. The
  // watcher's set is read only after the join below.
  ASSERT_TRUE(halvora::test::WaitUntil([&] { return looks.load() > atEnd + 1; }, 10s));
  done.store(true);
  watcher.join();
  EXPECT_EQ(ReadFileBytes(folder.Books() + "/A.iso"), image);
  EXPECT_EQ(Listing(folder.Books()), (TNames{"A.iso", "A.rmf"}));
  EXPECT_TRUE(Listing(folder.Download()).empty());
  for (const auto& name : seen) EXPECT_TRUE(name == "A.iso" || name == "A.rmf" || name == "hidden") << name;
}

// A copy that fails half way, or that is stopped, must leave neither A nor a temporary file in the
// books folder, and it must leave the image whole in the download folder.
TEST(VarminaMover, AFailedOrStoppedCopyLeavesTheBookWhereItWas) {
  struct Case {
    const char* name;
    bool stop;  // else the disk fills up half way
    std::string text;
  };
  const Case cases[] = {
      {"disk full", false, "No space left on device"},
      {"stopped", true, "Operation canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVarminaFolder folder;
    const platform::TScopedCrossFileSystemMoves crossing;
    std::unique_ptr<platform::TScopedWriteFault> fault;
    // The write fault comes after 1 << 20 bytes, well inside the 4 << 20 byte image, so the copy
    // fails part way through.
    if (!c.stop) fault = std::make_unique<platform::TScopedWriteFault>(1 << 20, ENOSPC);
    const std::string image(4 << 20, 'i');
    WriteFileBytes(folder.Download() + "/A.iso", image);
    WriteFileBytes(folder.Download() + "/A.rmf", "[DDP]");
    Put(folder.Download(), {"B.rmf", "B.iso"});
    auto mover = NewMover();
    // A stop that comes while the image is on its way.
    if (c.stop) mover->BeforeMove = [&mover](const std::string&, const std::string&) { mover->Terminate(); };
    mover->Cycle();
    EXPECT_TRUE(folder.Log().Has(TLogLevel::Exception, "Error moving file (System Error.")) << c.text;
    EXPECT_TRUE(folder.Log().Contains(c.text));
    // A is there neither under its name nor as a temporary file; B, which
    // fits, is delivered unless the stop ended the pass.
    EXPECT_EQ(Listing(folder.Books()), c.stop ? TNames{} : TNames({"B.iso", "B.rmf"}));
    EXPECT_EQ(ReadFileBytes(folder.Download() + "/A.iso"), image);
    EXPECT_TRUE(fs::exists(folder.Download() + "/A.rmf"));
    // A stop ends the pass: B waits for the next start.
    EXPECT_EQ(mover->Moves, c.stop ? TNames{"A.iso"} : TNames({"A.iso", "B.iso", "B.rmf"}));
  }
}

TEST(VarminaMover, MovesToARealTmpfs) {
  struct stat shm {}, tmp {};
  TVarminaFolder folder;
  // The test needs /dev/shm on a device other than the books folder's, so that the move is a real
  // copy between file systems.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(folder.Books().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
    GTEST_SKIP() << "no tmpfs on another file system at /dev/shm";
  // The process id keeps the folder of one run apart from that of another.
  const std::string download = "/dev/shm/halvora-varmina-" + std::to_string(::getpid());
  fs::create_directories(download);
  folder.WritePaths(download, folder.Books());
  Put(download, {"A.rmf", "A (2).iso"});
  auto mover = NewMover();
  mover->Cycle();
  EXPECT_EQ(Listing(folder.Books()), (TNames{"A.iso", "A.rmf"}));
  // "A (2).iso" arrives under the RMF's stem with its own content.
  EXPECT_EQ(ReadFileBytes(folder.Books() + "/A.iso"), "A (2).iso");
  EXPECT_TRUE(Listing(download).empty());
  fs::remove_all(download);
}

// Root moves only what the download folder's owner could move, and what it
// writes into the books folder is the owner's and no program, however it
// arrives.
TEST(VarminaMover, AsRootItMovesWithTheRightsOfTheDownloadFoldersOwner) {
  // Each pass runs once by a rename and once between file systems, to show that both paths give
  // the same owner and mode.
  if (!platform::RunsAsRoot()) GTEST_SKIP() << "needs root";
  for (const bool crossing : {false, true}) {
    SCOPED_TRACE(crossing ? "between file systems" : "by a rename");
    TVarminaFolder folder;
    GiveDownloadFolderToNobody(folder);
    std::unique_ptr<platform::TScopedCrossFileSystemMoves> seam;
    if (crossing) seam = std::make_unique<platform::TScopedCrossFileSystemMoves>();
    // A copy of a set-user-id program delivered as an image.
    PutAs(Nobody, 0644, folder.Download(), {"C1.rmf", "C1.iso"});
    // The set-user-id bit must be gone on arrival, leaving 0644.
    ASSERT_EQ(::chmod((folder.Download() + "/C1.iso").c_str(), 04755), 0);
    // Root's private book in the user's folder: the user could not read it.
    PutAs(0, 0600, folder.Download(), {"B.rmf", "B.iso"});
    auto mover = NewMover();
    mover->Cycle();
    mover->Cycle();

    EXPECT_EQ(Listing(folder.Books()), (TNames{"C1.iso", "C1.rmf"}));
    for (const std::string name : {"C1.iso", "C1.rmf"}) EXPECT_EQ(StatOf(folder.Books() + "/" + name).st_uid, Nobody);
    // Moved by a rename or copied, it arrives as a data file, and the user's.
    EXPECT_EQ(StatOf(folder.Books() + "/C1.iso").st_mode & 07777, 0644u);
    EXPECT_EQ(Listing(folder.Download()), (TNames{"B.iso", "B.rmf"}));
    EXPECT_EQ(folder.Log().Count(TLogLevel::Warning,
                                 folder.Download() +
                                     "/B.rmf cannot be read and removed with the rights of the download folder's "
                                     "owner and is left where it is"),
              1);
    EXPECT_FALSE(folder.Log().Contains("Exception Class"));
  }
}

TEST(VarminaMover, ADownloadFolderReachedThroughAUsersLinkIsRefused) {
  if (!platform::RunsAsRoot()) GTEST_SKIP() << "needs root";
  TVarminaFolder folder;
  const std::string secret = folder / "root-only";
  fs::create_directory(secret);
  fs::permissions(secret, fs::perms::owner_all);
  PutAs(0, 0600, secret, {"A.rmf", "A.iso"});
  const std::string link = folder / "download-link";
  fs::create_symlink(secret, link);
  // lchown gives the link itself, not the folder it leads to, to the other user.
  ASSERT_EQ(::lchown(link.c_str(), Nobody, Nobody), 0);
  folder.WritePaths(link, folder.Books());
  auto mover = NewMover();
  mover->Cycle();
  mover->Cycle();
  EXPECT_EQ(folder.Log().Count(TLogLevel::Error, "The download folder " + link + " is reached through the link " +
                                                     link + ", which root does not own; nothing is moved"),
            1);
  // Over two passes the refusal is logged once, and the root-only folder keeps both files.
  EXPECT_EQ(Listing(secret), (TNames{"A.iso", "A.rmf"}));
  EXPECT_TRUE(Listing(folder.Books()).empty());

  // Root's own link leads to root's own folder.
  ASSERT_EQ(::lchown(link.c_str(), 0, 0), 0);
  // With the link back in root's hands, the same mover delivers on its next pass.
  mover->Cycle();
  EXPECT_EQ(Listing(folder.Books()), (TNames{"A.iso", "A.rmf"}));
}

TEST(VarminaMover, AFileStillThereAfterItsMoveEndsTheThread) {
  for (const std::string again : {"A.iso", "A.rmf"}) {
    SCOPED_TRACE(again);
    TVarminaFolder folder;
    Put(folder.Download(), {"A.rmf", "A.iso", "B.rmf", "B.iso"});
    auto mover = NewMover();
    // Puts the source back right after its move, so the mover finds it still there.
    mover->AfterMove = [&](const std::string& ASource, const std::string&) {
      if (fs::path(ASource).filename() == again) WriteFileBytes(ASource, "back again");
    };
    // doMoveFiles is called here without a pass, so the folders are read first.
    THalvoraFolders::GetFolders();
    // The list holds RMF paths; each one's image is found and moved with it.
    mover->doMoveFiles({folder.Download() + "/A.rmf", folder.Download() + "/B.rmf"});
    const std::string kind = again == "A.iso" ? "ISO" : "RMF";
    // The kind of file that reappeared is named in the line. The thread is then terminated and B
    // is never moved.
    EXPECT_EQ(folder.Log().Count(TLogLevel::Information, kind + " file not deleted from source, terminating thread"), 1);
    EXPECT_TRUE(mover->Terminated());
    // The rest of the list is not looked at.
    EXPECT_TRUE(fs::exists(folder.Download() + "/B.rmf"));
    EXPECT_TRUE(fs::exists(folder.Download() + "/B.iso"));
  }
}

TEST(VarminaMover, OnlyTheServiceTracesEachPass) {
  for (const auto program : {TVarminaProgram::Service, TVarminaProgram::Tray}) {
    TVarminaFolder folder;
    Put(folder.Download(), {"A.rmf", "A.iso"});
    auto mover = NewMover(program);
    mover->Cycle();
    const bool service = program == TVarminaProgram::Service;
    // Only the service logs the EnterMethod trace of doMoveFiles. Both programs log the RMF line
    // and deliver the book.
    EXPECT_EQ(folder.Log().Count(TLogLevel::EnterMethod, "+Enter method doMoveFiles of class TTestMover"),
              service ? 1 : 0);
    EXPECT_EQ(folder.Log().Count(TLogLevel::Information, "Moving RMF file =" + folder.Download() + "/A.rmf"), 1);
    EXPECT_EQ(Listing(folder.Books()), (TNames{"A.iso", "A.rmf"}));
  }
}

TEST(VarminaMover, TheThreadDeliversEveryFiveSecondsUntilStopped) {
  TVarminaFolder folder;
  auto mover = qtk::TBasicThread::CreateThread<TVarminaDownloadThread>(TVarminaProgram::Service);
  // The interval is 5000 ms, and creation alone already traces doCreateThread once.
  EXPECT_EQ(mover->IntervalMilliSecs(), 5000u);
  EXPECT_EQ(folder.Log().Count(TLogLevel::EnterMethod, "+Enter method doCreateThread of class TVarminaDownloadThread"),
            1);
  mover->StartThread();
  // Delivered in a later cycle: the folders are read anew each time.
  Put(folder.Download(), {"A.rmf", "A.iso"});
  ASSERT_TRUE(halvora::test::WaitUntil([&] { return Listing(folder.Books()).size() == 2; }, 20s));
  // Cycles five seconds apart on the test's clock, which starts at
  // 10:20:30 and moves only while the thread waits. The first cycle may
  // race the delivery and wait a moment for the image, so the interval is
  // read between the two cycles after it, which find nothing to do.
  ASSERT_TRUE(halvora::test::WaitUntil(
      [&] { return folder.Log().Count(TLogLevel::Information, "Using config file=" + folder.ConfigFile()) >= 4; },
      20s));
  std::vector<std::string> times;
  for (const auto& line : folder.Log().Lines())
    if (line.PayLoad.starts_with("Using config file=")) times.push_back(line.Header.substr(line.Header.find('T') + 1, 12));
  // For example, "00:00:05.250" gives ((0 * 60 + 0) * 60 + 5) * 1000 + 250 = 5250.
  const auto milliSecs = [](const std::string& ATime) {
    return ((std::stoi(ATime.substr(0, 2)) * 60 + std::stoi(ATime.substr(3, 2))) * 60 + std::stoi(ATime.substr(6, 2))) *
               1000 +
           std::stoi(ATime.substr(9, 3));
  };
  EXPECT_EQ(times[0], "10:20:30.000");
  // The third and fourth passes find nothing to do, so the gap between them is exactly one
  // interval.
  EXPECT_EQ(milliSecs(times[3]) - milliSecs(times[2]), 5000);
  mover->StopThread();
  // StopThread returns once the thread has finished, and nothing is left to deliver.
  EXPECT_TRUE(mover->Finished());
  EXPECT_TRUE(Listing(folder.Download()).empty());
}
