// File, folder and system utilities: retries, searches, the merge file,
// waiting for a file, copies, digests, path operations and file times.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "QTK.Clock.h"
#include "QTK.Exception.h"
#include "QTK.IOUtils.h"
#include "QTK.Misc.h"
#include "QTK.Windows.h"
#include "TestEnv.h"
#include "TestProcess.h"
#include "TestSupport.h"
#include "files/FileCopy.h"

using namespace qtk;
using halvora::test::ReadFileBytes;
using halvora::test::TFileHolder;
using halvora::test::TScopedEnv;
using halvora::test::TTempFolder;
using halvora::test::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

// A clock that only counts: every sleep is recorded and returns at once,
// after running an optional action (to change the world between attempts).
class TCountingClock : public IClock {
 public:
  // The date is fixed, and MonotonicMilliSeconds returns only the total time slept, so time moves
  // only through Sleep and time-outs turn into counted sleeps.
  TDateTime Now() override { return EncodeDate(2024, 5, 1); }
  int64_t MonotonicMilliSeconds() override {
    std::lock_guard<std::mutex> lock(FLock);
    return FSlept;
  }
  // FOnSleep is taken and cleared while the lock is held, then run after the lock is dropped. That
  // lets the action read the clock, or set FOnSleep again, as closeAtTheFourthPause does, without
  // deadlocking.
  void Sleep(int64_t AMilliSeconds) override {
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> lock(FLock);
      ++FSleeps;
      FSlept += AMilliSeconds;
      action = std::move(FOnSleep);
      FOnSleep = nullptr;
    }
    if (action) action();
  }
  std::mutex FLock;
  int FSleeps = 0;
  int64_t FSlept = 0;
  std::function<void()> FOnSleep;
};

// The counting clock is in use for each test's lifetime, alongside a temporary folder for its
// files.
struct TClockFixture : public ::testing::Test {
  std::shared_ptr<TCountingClock> FClock = std::make_shared<TCountingClock>();
  TScopedClock FScoped{FClock};
  TTempFolder FTmp;
};

// Takes its argument by value and returns a sorted copy, so results can be compared without
// depending on directory order.
std::vector<std::string> Sorted(std::vector<std::string> A) {
  std::sort(A.begin(), A.end());
  return A;
}

}  // namespace

using RetryTest = TClockFixture;

TEST_F(RetryTest, CountsAttemptsAndPausesAfterEveryFailure) {
  int calls = 0;
  // With zero attempts the callable never runs and Retry returns false.
  EXPECT_FALSE(Retry(0, 500, [&](int, bool&) { ++calls; }));
  EXPECT_EQ(calls, 0);

  std::vector<int> attempts;
  // Attempts are numbered from 1. A pause follows every failure, the last one included: 3 failures
  // at 500 ms give 1500 ms slept.
  EXPECT_FALSE(Retry(3, 500, [&](int AAttempt, bool& ADone) {
    attempts.push_back(AAttempt);
    ADone = false;
  }));
  EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(FClock->FSlept, 1500);

  FClock->FSlept = 0;
  // Success on the first attempt returns true with no pause at all.
  EXPECT_TRUE(Retry(3, 500, [&](int, bool& ADone) { ADone = true; }));
  EXPECT_EQ(FClock->FSlept, 0);
  EXPECT_TRUE(Retry(5, [&](int AAttempt, bool& ADone) { ADone = AAttempt == 2; }));
  // An exception from the callable goes straight to the caller, with no pause before it.
  EXPECT_THROW(Retry(3, 10, [&](int, bool&) { throw EInOutError("boom"); }), EInOutError);
  EXPECT_EQ(FClock->FSlept, 0);
}

using WaitForFileTest = TClockFixture;

// The file is held open here, so an exclusive wait never succeeds. The probes number
// floor(timeOut/105)+1, and each pause is 100 ms: 5000/105 gives 47, plus 1 is 48. A time-out of
// 105 gives 2 probes, 104 gives 1, and zero or a negative value still gives one probe.
TEST_F(WaitForFileTest, ProbesCountedAt105MillisecondsEach) {
  const std::string file = FTmp / "held.iso";
  WriteFileBytes(file, "x");
  const platform::TSourceFile heldHere(file);
  struct Case { int timeOut; int probes; };
  for (const Case c : {Case{5000, 48}, Case{600000, 5715}, Case{105, 2}, Case{104, 1}, Case{0, 1}, Case{-5, 1}}) {
    FClock->FSleeps = 0;
    FClock->FSlept = 0;
    EXPECT_FALSE(WaitForFile(file, true, c.timeOut));
    EXPECT_EQ(FClock->FSleeps, c.probes) << c.timeOut;
    EXPECT_EQ(FClock->FSlept, 100 * c.probes) << c.timeOut;
  }
  FClock->FSleeps = 0;
  // Without the exclusive flag, an existing file counts as available at once, with no pause.
  EXPECT_TRUE(WaitForFile(file, false, 5000)) << "without the exclusive flag an open file is available";
  EXPECT_EQ(FClock->FSleeps, 0);
  // A missing file is never available: with 300 ms, floor(300/105)+1 = 3 pauses.
  EXPECT_FALSE(WaitForFile(FTmp / "missing", false, 300));
  EXPECT_EQ(FClock->FSleeps, 3);
}

TEST_F(WaitForFileTest, ExclusiveWaitEndsWhenTheOtherProcessClosesTheFile) {
  const std::string file = FTmp / "delivered.iso";
  WriteFileBytes(file, "image");
  TFileHolder holder(file, 20000);
  // The other process closes the file during the fourth pause.
  int pauses = 0;
  // The function captures itself by reference so that, on each of the first three pauses, it can
  // set itself again as the next sleep action.
  std::function<void()> closeAtTheFourthPause = [&] {
    if (++pauses == 4) holder.Release();
    else FClock->FOnSleep = closeAtTheFourthPause;
  };
  FClock->FOnSleep = closeAtTheFourthPause;
  EXPECT_TRUE(WaitForFile(file, true, 5000));
  EXPECT_GE(FClock->FSlept, 400);
  // At least the four 100 ms pauses before the release, and far fewer than the 5000 ms time-out.
  EXPECT_LT(FClock->FSlept, 4000);
}

class CopyFileTest : public ::testing::Test {
 protected:
  // The data home is pointed into the temporary folder, so a recycled destination lands under
  // data/Trash there.
  void SetUp() override { FEnv.Set("XDG_DATA_HOME", FTmp / "data"); }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    // Lists only top-level names, sorted, so a test can check that no temporary or partial file
    // was left behind.
    for (const auto& e : fs::directory_iterator(FTmp.Path())) names.push_back(e.path().filename().string());
    return Sorted(names);
  }
  TTempFolder FTmp;
  TScopedEnv FEnv;
};

TEST_F(CopyFileTest, OverwritesALongerDestinationWithExactlyTheSourceBytes) {
  WriteFileBytes(FTmp / "src.iso", "short");
  WriteFileBytes(FTmp / "dst.iso", "a much longer old destination");
  // The third and fourth arguments are recycle and verify. Without recycling no Trash folder is
  // made, and the longer destination is cut down to exactly the source's five bytes.
  EXPECT_TRUE(CopyFile(FTmp / "src.iso", FTmp / "dst.iso", false, false));
  EXPECT_EQ(ReadFileBytes(FTmp / "dst.iso"), "short");
  EXPECT_FALSE(fs::exists(FTmp / "data/Trash"));

  WriteFileBytes(FTmp / "empty", "");
  EXPECT_TRUE(CopyFile(FTmp / "empty", FTmp / "empty.copy", false, true));
  EXPECT_TRUE(fs::exists(FTmp / "empty.copy"));
  EXPECT_EQ(fs::file_size(FTmp / "empty.copy"), 0u);

  // A source of 5 MiB plus 17 bytes must arrive byte for byte.
  const std::string big(5 * 1024 * 1024 + 17, 'b');
  WriteFileBytes(FTmp / "big", big);
  EXPECT_TRUE(CopyFile(FTmp / "big", FTmp / "big.copy", false, true));
  EXPECT_EQ(ReadFileBytes(FTmp / "big.copy"), big);
}

TEST_F(CopyFileTest, RecyclesAnExistingDestinationWhenAsked) {
  WriteFileBytes(FTmp / "movie.iso", "new movie");
  WriteFileBytes(FTmp / "library.iso", "old movie");
  EXPECT_TRUE(CopyFile(FTmp / "movie.iso", FTmp / "library.iso", true, false));
  EXPECT_EQ(ReadFileBytes(FTmp / "library.iso"), "new movie");
  // The old destination is moved into the trash, its content kept under files/ and a .trashinfo
  // record written under info/.
  EXPECT_EQ(ReadFileBytes(FTmp / "data/Trash/files/library.iso"), "old movie");
  EXPECT_TRUE(fs::exists(FTmp / "data/Trash/info/library.iso.trashinfo"));
}

TEST_F(CopyFileTest, AFailedCopyLeavesTheDestinationOutOfTheTrash) {
  WriteFileBytes(FTmp / "movie.iso", std::string(3 << 20, 'm'));
  WriteFileBytes(FTmp / "library.iso", "old movie");
  {
    // Writes fail with ENOSPC while this scope lasts, so the 3 MiB copy fails with EWriteError.
    platform::TScopedWriteFault diskFull(1 << 20, ENOSPC);
    EXPECT_THROW(CopyFile(FTmp / "movie.iso", FTmp / "library.iso", true, true), EWriteError);
  }
  EXPECT_EQ(ReadFileBytes(FTmp / "library.iso"), "old movie");
  // The old destination is neither replaced nor moved to the trash, so recycling happens only
  // after the copy succeeds.
  EXPECT_FALSE(fs::exists(FTmp / "data/Trash/files/library.iso"));
}

TEST_F(CopyFileTest, RefusesToCopyAFileOntoItself) {
  WriteFileBytes(FTmp / "book.iso", "precious image");
  // A hard link makes alias.iso the same file under another name, so both destinations must be
  // refused.
  ASSERT_EQ(::link((FTmp / "book.iso").c_str(), (FTmp / "alias.iso").c_str()), 0);
  for (const char* dest : {"book.iso", "alias.iso"}) {
    for (bool recycle : {false, true}) {
      try {
        CopyFile(FTmp / "book.iso", FTmp / dest, recycle, false);
        FAIL() << dest;
      } catch (const Exception& e) {
        // With either recycle setting, the copy is refused with this message before anything is
        // changed, and the trash is never created.
        EXPECT_EQ(e.Message(), "QTK.Misc.CopyFile failed, source and destination are the same file");
      }
    }
  }
  EXPECT_EQ(ReadFileBytes(FTmp / "book.iso"), "precious image");
  EXPECT_FALSE(fs::exists(FTmp / "data/Trash"));
}

TEST_F(CopyFileTest, AFailureHalfWayLeavesTheOldDestinationAndNoPartialFile) {
  WriteFileBytes(FTmp / "src.iso", std::string(4 << 20, 's'));
  WriteFileBytes(FTmp / "dst.iso", "old destination");
  for (bool verify : {false, true}) {
    // The fault is set within each iteration, so both verify modes see a copy that fails partway
    // through the 4 MiB source.
    platform::TScopedWriteFault diskFull(2 << 20, ENOSPC);
    try {
      CopyFile(FTmp / "src.iso", FTmp / "dst.iso", false, verify);
      FAIL() << "copy reported success";
    } catch (const EWriteError& e) {
      EXPECT_NE(e.Message().find("No space left on device"), std::string::npos) << e.Message();
    }
    EXPECT_EQ(ReadFileBytes(FTmp / "dst.iso"), "old destination");
    // Only the original two files remain, so the partial copy was removed and the old destination
    // kept.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"dst.iso", "src.iso"}));
  }
}

TEST_F(CopyFileTest, AMissingSourceRaisesAndTouchesNothing) {
  WriteFileBytes(FTmp / "dst.iso", "old");
  // A missing source raises EFOpenError before the destination or trash is touched, even with
  // recycling on.
  EXPECT_THROW(CopyFile(FTmp / "missing.iso", FTmp / "dst.iso", true, true), EFOpenError);
  EXPECT_EQ(ReadFileBytes(FTmp / "dst.iso"), "old");
  // A destination inside a folder that does not exist raises EFCreateError.
  EXPECT_THROW(CopyFile(FTmp / "dst.iso", FTmp / "no/such/folder/x.iso", false, false), EFCreateError);
}

// A source that must be a regular file: a link is not followed, and a FIFO
// or a device is refused before anything would wait on it or read it.
TEST_F(CopyFileTest, ARegularFileSourceRefusesALinkAFIFOADeviceAndAFolder) {
  WriteFileBytes(FTmp / "secret", "ROOT ONLY");
  WriteFileBytes(FTmp / "dst.iso", "old");
  fs::create_symlink(FTmp / "secret", FTmp / "link.iso");
  ASSERT_EQ(::mkfifo((FTmp / "fifo.iso").c_str(), 0600), 0);
  fs::create_directory(FTmp / "folder.iso");
  // A link to a regular file, a FIFO, a device and a folder are each refused with RegularFile.
  // Each error message starts with the quoted source path.
  const std::vector<std::string> sources{FTmp / "link.iso", FTmp / "fifo.iso", "/dev/null", FTmp / "folder.iso"};
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    try {
      CopyFile(source, FTmp / "dst.iso", false, true, TCopySource::RegularFile);
      ADD_FAILURE() << "copied";
    } catch (const EFOpenError& e) {
      EXPECT_TRUE(e.Message().starts_with("Cannot open file \"" + source + "\". ")) << e.Message();
    }
    EXPECT_EQ(ReadFileBytes(FTmp / "dst.iso"), "old");
  }
  // No copy, temporary file or other new entry is left in the folder.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"dst.iso", "fifo.iso", "folder.iso", "link.iso", "secret"}));
}

TEST(FileMD5, DigestOrEmpty) {
  TTempFolder tmp;
  WriteFileBytes(tmp / "abc", "abc");
  // The digest is a lowercase hex string of 32 characters.
  EXPECT_EQ(FileMD5(tmp / "abc"), "900150983cd24fb0d6963f7d28e17f72");
  WriteFileBytes(tmp / "empty", "");
  EXPECT_EQ(FileMD5(tmp / "empty"), "d41d8cd98f00b204e9800998ecf8427e");
  // A missing file or a folder gives an empty string rather than an error.
  EXPECT_EQ(FileMD5(tmp / "missing"), "");
  EXPECT_EQ(FileMD5(tmp.Path().string()), "");
}

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each file's content is its own relative path, so its size is the length of that path:
    // "a.rmf" is 5 bytes, ".hidden.rmf" 11 and "sub/d.rmf" 9.
    for (const char* f : {"a.rmf", "b.iso", "c.rmf", ".hidden.rmf", "a.b.txt", "[x].iso", "sub/d.rmf",
                          "sub/deep/e.iso", ".dot/f.rmf"})
      WriteFileBytes(FTmp / f, f);
    fs::create_directory(FTmp / "folder.rmf");
    // sub/loop points back to the root, and sub/link points to outside. A walk that followed links
    // would loop, or reach outside twice.
    fs::create_directory_symlink(FTmp.Path(), FTmp / "sub/loop");
    fs::create_directory(FTmp / "outside");
    WriteFileBytes(FTmp / "outside/g.rmf", "keep");
    fs::create_directory_symlink(FTmp / "outside", FTmp / "sub/link");
  }
  std::string Root() const { return FTmp.Path().string(); }
  TTempFolder FTmp;
};

TEST_F(SearchTest, FindFilesListsMaskByMaskAndSkipsDotNamesAndFolders) {
  std::vector<std::string> list;
  // Results come grouped by mask, in mask order. Names starting with a dot and the folder
  // folder.rmf are left out.
  ASSERT_TRUE(FindFiles(Root(), "*.rmf;*.iso", list, false, false, false));
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(Sorted({list[0], list[1]}), (std::vector<std::string>{"a.rmf", "c.rmf"}));
  EXPECT_EQ(Sorted({list[2], list[3]}), (std::vector<std::string>{"[x].iso", "b.iso"}));

  list = {"kept"};
  // The existing entry is kept and the result appended. The full path is given, and "a.b.txt"
  // loses only its last extension.
  ASSERT_TRUE(FindFiles(Root(), "*.txt", list, true, false, true));
  EXPECT_EQ(list, (std::vector<std::string>{"kept", Root() + "/a.b"}));

  list.clear();
  // Each mask is searched in turn, so a repeated mask repeats its result. The brackets in
  // "[x].iso" match literally.
  FindFiles(Root(), "[x].iso;a.rmf;a.rmf", list, false, false, false);
  EXPECT_EQ(list, (std::vector<std::string>{"[x].iso", "a.rmf", "a.rmf"}));

  list = {"unchanged"};
  // A missing or blank folder returns false and leaves the list untouched, while a search that
  // finds nothing also returns false.
  EXPECT_FALSE(FindFiles(FTmp / "missing", "*.*", list, true, true, false));
  EXPECT_FALSE(FindFiles("   ", "*.*", list, true, true, false));
  EXPECT_EQ(list, (std::vector<std::string>{"unchanged"}));
  list.clear();
  EXPECT_FALSE(FindFiles(Root(), "*.none", list, false, false, false));
}

TEST_F(SearchTest, RecursiveWalksDoNotFollowLinksToFolders) {
  std::vector<std::string> list;
  ASSERT_TRUE(FindFiles(Root(), "*.rmf;*.iso", list, true, true, false));
  // The walk reaches outside/g.rmf only through the real outside folder, never through sub/link or
  // sub/loop, and it skips dot names.
  EXPECT_EQ(Sorted(list), Sorted({Root() + "/a.rmf", Root() + "/c.rmf", Root() + "/b.iso", Root() + "/[x].iso",
                                  Root() + "/sub/d.rmf", Root() + "/sub/deep/e.iso", Root() + "/outside/g.rmf"}));

  std::vector<std::string> folders;
  ASSERT_TRUE(ListSubFolders(Root() + "/sub", folders, false, true));
  EXPECT_EQ(folders, (std::vector<std::string>{"deep"}));
  folders.clear();
  // The recursive listing gives full paths, with deeper folders before their parent. It leaves out
  // the linked folders and .dot, which leaves 4.
  ASSERT_TRUE(ListSubFolders(Root(), folders, true, true));
  const auto deep = std::find(folders.begin(), folders.end(), Root() + "/sub/deep");
  const auto sub = std::find(folders.begin(), folders.end(), Root() + "/sub");
  ASSERT_NE(deep, folders.end());
  EXPECT_LT(deep, sub) << "folders below a sub-folder come first";
  EXPECT_EQ(folders.size(), 4u);  // folder.rmf, outside, sub/deep, sub
  folders.clear();
  EXPECT_FALSE(ListSubFolders(FTmp / "missing", folders, true, true));
  EXPECT_TRUE(folders.empty());

  // Files matches case-insensitively and does include dot names and dot folders, while still not
  // following links.
  const auto files = TQTKTPathHelper::Files(Root(), "*.RMF", true);
  EXPECT_EQ(Sorted(files), Sorted({Root() + "/a.rmf", Root() + "/c.rmf", Root() + "/.hidden.rmf",
                                   Root() + "/sub/d.rmf", Root() + "/.dot/f.rmf", Root() + "/outside/g.rmf"}));
}

TEST_F(SearchTest, DeleteFilesStaysInsideItsFolder) {
  // The files below sub are deleted, but sub/link stays and the file it points to is untouched, so
  // the delete does not follow the link.
  DeleteFiles(Root() + "/sub", "*.*");
  EXPECT_FALSE(fs::exists(FTmp / "sub/d.rmf"));
  EXPECT_FALSE(fs::exists(FTmp / "sub/deep/e.iso"));
  EXPECT_TRUE(fs::is_symlink(FTmp / "sub/link"));
  EXPECT_EQ(ReadFileBytes(FTmp / "outside/g.rmf"), "keep");
  EXPECT_TRUE(fs::exists(FTmp / "a.rmf"));
}

TEST_F(SearchTest, FilesAsksThePredicateOnlyAboutMatchingNames) {
  std::vector<std::string> asked;
  // The predicate receives the folder path and the search record, and only for names that match
  // the mask. Only the names it accepts are returned.
  const auto files = TQTKTPathHelper::Files(Root(), "*.iso", false, [&](const std::string& APath, const TSearchRec& R) {
    EXPECT_EQ(APath, Root());
    asked.push_back(R.Name);
    return R.Name == "b.iso";
  });
  EXPECT_EQ(Sorted(asked), (std::vector<std::string>{"[x].iso", "b.iso"}));
  EXPECT_EQ(files, (std::vector<std::string>{Root() + "/b.iso"}));
  EXPECT_EQ(TQTKTPathHelper::Files(Root() + "/sub/deep", "*.*", false).size(), 1u);
  // A missing folder raises EDirectoryNotFoundException, and an empty path raises
  // EArgumentException.
  EXPECT_THROW(TQTKTPathHelper::Files(FTmp / "missing", "*.*", false), EDirectoryNotFoundException);
  EXPECT_THROW(TQTKTPathHelper::Files("", "*.*", false), EArgumentException);
}

TEST_F(SearchTest, FolderSizeAddsTheMatchingFiles) {
  EXPECT_EQ(FolderSize(Root() + "/a.rmf", false), 5);
  // 5 + 5 + 11 = 21: a.rmf, c.rmf and the hidden .hidden.rmf are counted.
  EXPECT_EQ(FolderSize(Root() + "/*.rmf", false), 5 + 5 + 11);  // a.rmf, c.rmf, .hidden.rmf
  // The recursive total adds sub/d.rmf (9) and outside/g.rmf (4), but not .dot/f.rmf, and nothing
  // reached through links.
  EXPECT_EQ(FolderSize(Root() + "/*.rmf", true), 5 + 5 + 11 + 9 + 4);  // sub/d.rmf, outside/g.rmf
  EXPECT_EQ(FolderSize(Root() + "/missing/*.*", false), 0);
}

// The size of a merge file is known before it is written, and one of many
// copies is written a part at a time, whole.
TEST(SaveAsCsv, ItsSizeIsKnownBeforeItIsWritten) {
  TTempFolder tmp;
  const std::string file = tmp / "labelfile.mrg";
  const struct {
    std::vector<std::string> List;
    int Copies;
  } cases[] = {
      {{"Title=X", "Copies=2"}, 1},
      {{"Titel=Åsa \"vän\"", "bare"}, 0},
      {{}, -3},
      {{"Titel=" + std::string(100, 'x')}, 9999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Copies);
    // The same file is rewritten for each case, so a longer older file must not leave bytes
    // behind, as the exact size check shows.
    SaveAsCsv(file, c.List, c.Copies);
    EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(file)), CsvFileBytes(c.List, c.Copies));
  }
  const std::string text = ReadFileBytes(file);
  const std::string values = "\"" + std::string(100, 'x') + "\"\r\n";
  EXPECT_TRUE(text.starts_with("\"Titel\"\r\n" + values));
  EXPECT_TRUE(text.ends_with(values + values));
  // 9999 copies give 10000 value lines after the one names line.
  EXPECT_EQ(text.size(), std::string("\"Titel\"\r\n").size() + 10000 * values.size());
}

TEST(SaveAsCsv, NamesLineThenCopiesPlusOneValuesLinesInAnsi) {
  TTempFolder tmp;
  const std::string file = tmp / "labelfile.mrg";
  WriteFileBytes(file, "an older, longer merge file");
  SaveAsCsv(file, {"Title=X", "Copies=2"}, 1);
  // Names are quoted and separated by ", ". The values line is repeated copies+1 times, each
  // ending in CRLF. The older, longer file is cut down.
  EXPECT_EQ(ReadFileBytes(file), "\"Title\", \"Copies\"\r\n\"X\", \"2\"\r\n\"X\", \"2\"\r\n");
  // A quote in a value is the typographic one (0x94), so that it cannot end
  // the item early and move the later ones on.
  SaveAsCsv(file, {"Titel=Åsa, \"vän\"", "bare", "k=v=w", "F\"=\", \""}, 0);
  // "bare" has no '=', so it gives an empty name and value, and "k=v=w" splits at the first '='.
  // Each quote becomes the byte 0x94, and non-ASCII letters are written as single bytes.
  EXPECT_EQ(ReadFileBytes(file), "\"Titel\", \"\", \"k\", \"F\x94\"\r\n"
                                 "\"\xC5sa, \x94v\xE4n\x94\", \"\", \"v=w\", \"\x94, \x94\"\r\n");
  SaveAsCsv(file, {}, -3);
  // With no items and a copy count below zero, there is still an empty names line and one values
  // line.
  EXPECT_EQ(ReadFileBytes(file), "\r\n\r\n");
  // A line break in an RMF value would give the label software a line of
  // its own, and a NUL may end the text for it.
  SaveAsCsv(file, {"Titel=A\r\nCopies=9", std::string("Filial\n=Lu\0nd\r", 14)}, 0);
  // CR, LF and NUL each become a space: "A\r\nCopies=9" becomes "A  Copies=9", the name "Filial\n"
  // becomes "Filial ", and "Lu\0nd\r" becomes "Lu nd ".
  EXPECT_EQ(ReadFileBytes(file), "\"Titel\", \"Filial \"\r\n\"A  Copies=9\", \"Lu nd \"\r\n");
  // A merge file that cannot be made fails in the framework's words, naming it.
  const std::string missing = tmp / "missing/labelfile.mrg";
  try {
    SaveAsCsv(missing, {"Title=X"}, 0);
    FAIL() << "no exception";
  } catch (const EFCreateError& e) {
    // The message must start with the framework's "Cannot create file" text naming the path.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot create file \"" + missing + "\". ", 0), 0u) << e.what();
  }
}

TEST(PathHelper, CombineJoinsAndLetsARootedPartStandAlone) {
  struct Case { const char* a; const char* b; const char* c; const char* result; };
  const Case cases[] = {
      {"/srv/a", "b", "", "/srv/a/b"},
      {"/srv/a/", "b", "halvora.sqlite", "/srv/a/b/halvora.sqlite"},
      {"/srv/a", "/x", "", "/x"},
      {"C:\\a", "D:\\x", "", "D:\\x"},
      {"/srv/a", "b", "/y", "/y"},
      {"", "b", "", "b"},
      {"/srv/a", "", "c", "/srv/a/c"},
      {"", "", "", ""},
  };
  // Parts are joined with one separator, and empty parts are skipped. A rooted later part, a
  // leading '/' or a drive letter, drops everything before it.
  for (const auto& c : cases) EXPECT_EQ(TQTKTPathHelper::Combine(c.a, c.b, c.c), c.result) << c.a << "|" << c.b;
  // A part holding a NUL character raises EArgumentException.
  EXPECT_THROW(TQTKTPathHelper::Combine("/a", std::string("b\0c", 3), ""), EArgumentException);
}

using PathHelperRetries = TClockFixture;

TEST_F(PathHelperRetries, DeleteFileCountsItsDeletes) {
  // A missing file counts as done, with no attempt and no pause.
  TQTKTPathHelper::DeleteFile(FTmp / "missing", 5, 500);
  EXPECT_EQ(FClock->FSleeps, 0);
  WriteFileBytes(FTmp / "f", "x");
  try {
    // With zero retries, a file that exists is not deleted, and the call raises.
    TQTKTPathHelper::DeleteFile(FTmp / "f", 0, 500);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Failed to delete file.");
  }
  EXPECT_TRUE(fs::exists(FTmp / "f"));
  // A delete that works on the first attempt takes no pause.
  TQTKTPathHelper::DeleteFile(FTmp / "f", 5, 500);
  EXPECT_FALSE(fs::exists(FTmp / "f"));
  EXPECT_EQ(FClock->FSleeps, 0);
}

TEST_F(PathHelperRetries, RenameFileRetriesThenRaisesTheSystemError) {
  WriteFileBytes(FTmp / "taken", "x");
  WriteFileBytes(FTmp / "old", "y");
  try {
    // An existing target name raises at once, with no retry.
    TQTKTPathHelper::RenameFile(FTmp / "old", FTmp / "taken", 3, 500);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "A file with the new name already exists");
  }
  EXPECT_EQ(FClock->FSleeps, 0);

  try {
    // A missing source is retried: with 3 retries it pauses 4 times at 500 ms, 2000 ms in all,
    // then raises the system error for code 2.
    TQTKTPathHelper::RenameFile(FTmp / "gone", FTmp / "new", 3, 500);
    FAIL();
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Message(), "System Error.  Code: 2.\nNo such file or directory");
  }
  EXPECT_EQ(FClock->FSleeps, 4);
  EXPECT_EQ(FClock->FSlept, 2000);

  TQTKTPathHelper::RenameFile(FTmp / "old", FTmp / "new", 3, 500);
  EXPECT_EQ(ReadFileBytes(FTmp / "new"), "y");
}

// The source and a file under the new name both appear during the first pause. The next attempt
// must not overwrite the newcomer: it raises EOSError, and both files keep their contents.
TEST_F(PathHelperRetries, RenameNeverReplacesAFileThatAppearsAfterTheCheck) {
  // The first attempt fails (no source yet); during its pause both the
  // source and a file under the new name appear.
  FClock->FOnSleep = [&] {
    WriteFileBytes(FTmp / "old", "mover");
    WriteFileBytes(FTmp / "new", "arrived meanwhile");
  };
  EXPECT_THROW(TQTKTPathHelper::RenameFile(FTmp / "old", FTmp / "new", 2, 500), EOSError);
  EXPECT_EQ(ReadFileBytes(FTmp / "new"), "arrived meanwhile");
  EXPECT_EQ(ReadFileBytes(FTmp / "old"), "mover");
}

TEST(SystemUtilities, FileTimesInLocalTimeOrUntouched) {
  TTempFolder tmp;
  WriteFileBytes(tmp / "f", "x");
  TDateTime created = -1, accessed = -1, written = -1;
  GetFileTimes(tmp / "f", created, accessed, written);
  const TDateTime now = Now();
  // All three times fall within a minute of the local Now.
  for (TDateTime t : {created, accessed, written}) EXPECT_LT(std::abs(MilliSecondsBetween(t, now)), 60000);
  TDateTime a = 1, b = 2, c = 3;
  // For a missing file, the output arguments keep their old values.
  GetFileTimes(tmp / "missing", a, b, c);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, 3);
  EXPECT_FALSE(CurrentUserName().empty());
  EXPECT_FALSE(ComputerName().empty());
}
