// The file layer: masks, renames that never replace, exclusive access,
// copies that fail cleanly, file times and the Trash.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "TestProcess.h"
#include "TestSupport.h"
#include "files/FileCopy.h"
#include "files/Files.h"
#include "files/StagedFile.h"
#include "files/Trash.h"
#include "files/Wildcard.h"

using namespace platform;
using halvora::test::ReadFileBytes;
using halvora::test::TFileHolder;
using halvora::test::TScopedEnv;
using halvora::test::TTempFolder;
using halvora::test::WriteFileBytes;
namespace fs = std::filesystem;

TEST(Wildcard, MatchesOnlyStarAndQuestionMark) {
  struct Case { const char* name; const char* mask; bool match; };
  // The cases cover these rules: case folds only from A to Z, brackets and a backslash are literal
  // characters, "*" matches an empty name, a mask ending in ".*" also matches the name with no
  // dot, and "*." matches only names without a dot.
  const Case cases[] = {
      {"book.rmf", "*.rmf", true},
      {"BOOK.RMF", "*.rmf", true},
      {"book.rmf.tmp", "*.rmf", false},
      {"ABC123.iso", "abc*.iso", true},
      {"ABC123-2.iso", "ABC123*.iso", true},
      {"x.iso", "ABC123*.iso", false},
      {"a.iso", "?.iso", true},
      {"ab.iso", "?.iso", false},
      {"å.iso", "?.iso", true},
      {"Å.iso", "å.iso", false},  // only A to Z fold
      {"[ab].iso", "[ab].iso", true},
      {"a.iso", "[ab].iso", false},
      {"*.rmf", "*.rmf", true},
      {"other.rmf", "\\*.rmf", false},
      {"job42.nwp", "job42.*", true},
      {"job42", "job42.*", true},
      {"job421.nwp", "job42.*", false},
      {"noext", "*.*", true},
      {"noext", "*.", true},
      {"with.ext", "*.", false},
      {"x.processing", "*.processing", true},
      {"", "*", true},
      {"abc", "a*b*c*", true},
      {"abd", "a*b*c", false},
  };
  // On a failure the name and the mask are printed together.
  for (const auto& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

TEST(Rename, NeverReplacesAnExistingFile) {
  TTempFolder tmp;
  WriteFileBytes(tmp / "old", "new content");
  WriteFileBytes(tmp / "taken", "keep me");
  try {
    // The destination exists, so the rename fails with EEXIST and both files keep their content.
    RenameNoReplace(tmp / "old", tmp / "taken");
    FAIL() << "replaced";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EEXIST);
  }
  EXPECT_EQ(ReadFileBytes(tmp / "taken"), "keep me");
  EXPECT_EQ(ReadFileBytes(tmp / "old"), "new content");
  RenameNoReplace(tmp / "old", tmp / "free");
  EXPECT_FALSE(PathExists(tmp / "old"));
  EXPECT_EQ(ReadFileBytes(tmp / "free"), "new content");
}

TEST(Rename, MovesAcrossFileSystemsWithoutReplacing) {
  // The test needs /dev/shm on a device other than the temporary folder's; otherwise the rename
  // would not cross file systems, so it skips.
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  TTempFolder tmp;
  struct stat a {}, b {};
  ::stat(tmp.Path().c_str(), &a);
  ::stat("/dev/shm", &b);
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system";
  // The pid in the name keeps parallel runs apart.
  const std::string there = "/dev/shm/halvora-move-" + std::to_string(::getpid());
  WriteFileBytes(there, "image");
  // rename(2) cannot cross devices, so a success here means the bytes arrived some other way and
  // the source is gone.
  RenameNoReplace(there, tmp / "moved.iso");
  EXPECT_EQ(ReadFileBytes(tmp / "moved.iso"), "image");
  EXPECT_FALSE(PathExists(there));
  WriteFileBytes(there, "second");
  // Now the destination is taken, so the move must fail and leave the first image as it was.
  EXPECT_THROW(RenameNoReplace(there, tmp / "moved.iso"), std::system_error);
  EXPECT_EQ(ReadFileBytes(tmp / "moved.iso"), "image");
  ::unlink(there.c_str());
  // Only moved.iso remains: no temporary file is left in the destination.
  for (const auto& e : fs::directory_iterator(tmp.Path())) EXPECT_EQ(e.path().filename(), "moved.iso");
}

// The names in a folder, hidden temporary files included.
std::vector<std::string> Names(const TTempFolder& AFolder) {
  // directory_iterator skips "." and "..". The names are sorted, so comparisons do not depend on
  // directory order.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(AFolder.Path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The copy is a data file whatever the old one was: a user's set-user-id
// program copied by root would run as root.
TEST(Rename, CopyBetweenFileSystemsKeepsOnlyReadAndWriteBitsAndLeavesNothingBehind) {
  const struct {
    mode_t Old, New;
  } cases[] = {{0640, 0640}, {04755, 0644}, {02775, 0664}, {06777, 0666}, {01700, 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Old);
    TTempFolder from, to;
    // Stays alive through the move, which makes the move the copy between file systems that this
    // test checks.
    const TScopedCrossFileSystemMoves crossing;
    // 3 << 20 is 3145728 bytes.
    WriteFileBytes(from / "A.iso", std::string(3 << 20, 'x'));
    ASSERT_EQ(::chmod((from / "A.iso").c_str(), c.Old), 0);
    RenameNoReplace(from / "A.iso", to / "A.iso");
    EXPECT_EQ(ReadFileBytes(to / "A.iso"), std::string(3 << 20, 'x'));
    struct stat st {};
    ASSERT_EQ(::stat((to / "A.iso").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.New);
    // The source is gone and neither folder holds a temporary file.
    EXPECT_TRUE(Names(from).empty());
    EXPECT_EQ(Names(to), std::vector<std::string>{"A.iso"});
  }
}

// The old file goes only once its copy and the copy's name are on the disk:
// a crash between the two can then lose neither.
TEST(Rename, CopyBetweenFileSystemsIsOnTheDiskBeforeTheOldFileGoes) {
  TTempFolder from, to;
  const TScopedCrossFileSystemMoves crossing;
  WriteFileBytes(from / "A.iso", "image");
  std::vector<std::string> flushes;
  {
    // Called on each flush with its kind and its path. The entry is marked "(too late)" when the
    // source is already gone at that flush.
    const TScopedFlushWatch watch([&](TScopedFlushWatch::TFlush AFlush, const std::string& APath) {
      flushes.push_back((AFlush == TScopedFlushWatch::TFlush::File ? "file " : "folder ") + APath +
                        (PathExists(from / "A.iso") ? "" : " (too late)"));
    });
    RenameNoReplace(from / "A.iso", to / "A.iso");
  }
  // Exactly two flushes, the copy and then its folder, and both happen before the source is
  // removed.
  EXPECT_EQ(flushes, (std::vector<std::string>{"file " + to / "A.iso", "folder " + to.Path().string()}));
  EXPECT_FALSE(PathExists(from / "A.iso"));
}

TEST(Rename, CopyBetweenFileSystemsFailsCleanly) {
  struct Case {
    const char* name;
    std::function<void(const TTempFolder& AFrom, const TTempFolder& ATo)> setUp;
    int error;
  };
  const Case cases[] = {
      // A name taken by a dangling link is taken: nothing is written through it.
      {"link at the destination",
       [](const TTempFolder& AFrom, const TTempFolder& ATo) {
         // The destination name is a dangling link; the move must fail with EEXIST and create
         // nothing at the link's target.
         WriteFileBytes(AFrom / "A.iso", "image");
         ::symlink((AFrom / "elsewhere").c_str(), (ATo / "A.iso").c_str());
       },
       EEXIST},
      {"source is a link",
       [](const TTempFolder& AFrom, const TTempFolder&) {
         // The source is a link to a file of root's; it must be refused with ELOOP rather than
         // copied.
         WriteFileBytes(AFrom / "secret", "root only");
         ::symlink((AFrom / "secret").c_str(), (AFrom / "A.iso").c_str());
       },
       ELOOP},
      // A FIFO would block an open for reading until somebody writes.
      {"source is a FIFO",
       [](const TTempFolder& AFrom, const TTempFolder&) { ::mkfifo((AFrom / "A.iso").c_str(), 0644); }, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTempFolder from, to;
    c.setUp(from, to);
    // The names before the move, so a failed move can be shown to leave both folders exactly as
    // they were.
    const auto fromBefore = Names(from);
    const auto toBefore = Names(to);
    // Created after the setup, for the move only.
    const TScopedCrossFileSystemMoves crossing;
    try {
      RenameNoReplace(from / "A.iso", to / "A.iso");
      ADD_FAILURE() << "moved";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), c.error) << e.what();
    }
    EXPECT_EQ(Names(from), fromBefore);
    EXPECT_EQ(Names(to), toBefore);
  }
}

TEST(Rename, CopyBetweenFileSystemsGivesUpWhenAsked) {
  TTempFolder from, to;
  WriteFileBytes(from / "A.iso", std::string(1 << 20, 'x'));
  const TScopedCrossFileSystemMoves crossing;
  int asked = 0;
  try {
    // The callback answers true on its first call, so the copy is given up after one question:
    // ECANCELED with asked at 1.
    RenameNoReplace(from / "A.iso", to / "A.iso", true, [&asked] { return ++asked > 0; });
    FAIL() << "moved";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ECANCELED);
  }
  EXPECT_EQ(asked, 1);
  // The source is whole and the destination folder is empty.
  EXPECT_EQ(ReadFileBytes(from / "A.iso"), std::string(1 << 20, 'x'));
  EXPECT_TRUE(Names(to).empty());
}

TEST(ExclusiveAccess, FalseWhileAnotherProcessHoldsTheFile) {
  TTempFolder tmp;
  const std::string file = tmp / "image.iso";
  WriteFileBytes(file, "data");
  EXPECT_TRUE(HasExclusiveAccess(file));
  EXPECT_TRUE(NoProcessHoldsOpen(file));
  {
    // Holds the file open for the block; Release is called before the block ends.
    TFileHolder holder(file, 20000);
    EXPECT_FALSE(HasExclusiveAccess(file));
    EXPECT_FALSE(NoProcessHoldsOpen(file));
    holder.Release();
  }
  EXPECT_TRUE(HasExclusiveAccess(file));
  EXPECT_TRUE(NoProcessHoldsOpen(file));
  // A missing file gives false.
  EXPECT_FALSE(HasExclusiveAccess(tmp / "missing"));
}

TEST(ExclusiveAccess, OurOwnOpenDescriptorCountsToo) {
  TTempFolder tmp;
  const std::string file = tmp / "log.txt";
  WriteFileBytes(file, "x");
  // The test's own open descriptor makes the file held too.
  const TSourceFile open(file);
  EXPECT_FALSE(HasExclusiveAccess(file));
  EXPECT_FALSE(NoProcessHoldsOpen(file));
}

TEST(FileCopy, WriteFailureHalfWayKeepsTheOldDestination) {
  TTempFolder tmp;
  const std::string source = tmp / "src.iso";
  const std::string dest = tmp / "dst.iso";
  WriteFileBytes(source, std::string(3 << 20, 'n'));
  WriteFileBytes(dest, "old destination");
  std::string readBack;
  // Three rounds: no digest, a digest of the source, and a digest that is also read back from the
  // destination.
  for (int digests = 0; digests < 3; ++digests) {
    // The source is 3 << 20 bytes, so a fault at 1 << 20 of them comes partway through the copy.
    TScopedWriteFault full(1 << 20, ENOSPC);
    const TSourceFile file(source);
    try {
      CopyIntoPlace(file, dest,
                    TCopyOptions{.WithDigest = digests > 0, .DestinationDigest = digests > 1 ? &readBack : nullptr});
      FAIL() << "copy succeeded";
    } catch (const FileError& e) {
      EXPECT_EQ(e.Step(), TFileStep::Write);
      EXPECT_EQ(e.code().value(), ENOSPC);
    }
    // The old destination survives the failed copy, and only src and dst remain, so no partial
    // file is left.
    EXPECT_EQ(ReadFileBytes(dest), "old destination");
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(tmp.Path())) {
      (void)e;
      ++entries;
    }
    EXPECT_EQ(entries, 2u) << "a temporary file was left behind";
  }
}

TEST(FileCopy, DigestIsOfTheCopiedBytes) {
  TTempFolder tmp;
  WriteFileBytes(tmp / "a", "The quick brown fox jumps over the lazy dog");
  const TSourceFile file(tmp / "a");
  // The MD5 of this sentence both as CopyIntoPlace returns it and as FileMD5 computes it from the
  // copy.
  EXPECT_EQ(CopyIntoPlace(file, tmp / "b", TCopyOptions{.WithDigest = true}), "9e107d9d372bb6826bd81d3542a419d6");
  EXPECT_EQ(FileMD5(tmp / "b"), "9e107d9d372bb6826bd81d3542a419d6");
  EXPECT_EQ(FileMD5(tmp / "a"), FileMD5(tmp / "b"));
}

TEST(FileCopy, TheDestinationIsReadBackWhileItIsWritten) {
  TTempFolder tmp;
  // More than one part of the copy, and an odd end.
  std::string bytes(40 * 1024 * 1024 + 3, '\0');
  // 251 is prime, so the pattern does not repeat at any power-of-two part size; for example i = 36
  // gives 252 % 251 = 1.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  WriteFileBytes(tmp / "big", bytes);
  WriteFileBytes(tmp / "empty", "");
  // The empty file checks that the read-back digest of zero bytes equals the MD5 of an empty file.
  for (const char* name : {"big", "empty"}) {
    SCOPED_TRACE(name);
    std::string readBack;
    const std::string copied = CopyIntoPlace(TSourceFile(tmp / name), tmp / "copy",
                                             TCopyOptions{.WithDigest = true, .DestinationDigest = &readBack});
    // The digest read back from the destination during the copy must equal the returned digest and
    // the MD5 of both files.
    EXPECT_EQ(readBack, copied);
    EXPECT_EQ(readBack, FileMD5(tmp / "copy"));
    EXPECT_EQ(readBack, FileMD5(tmp / name));
  }
}

TEST(FileTimes, StatxGivesTheLastWriteAndAFallbackBirthTime) {
  TTempFolder tmp;
  const std::string file = tmp / "f";
  WriteFileBytes(file, "x");
  // utimensat takes the access time first and the modification time second; 500000000 ns is the
  // 500 ms expected below.
  const timespec times[2] = {{1700000000, 0}, {1600000000, 500000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  TFileTimes t;
  ASSERT_TRUE(GetFileTimes(file, t));
  using std::chrono::system_clock;
  EXPECT_EQ(t.LastAccessed, system_clock::from_time_t(1700000000));
  EXPECT_EQ(t.LastWritten, system_clock::from_time_t(1600000000) + std::chrono::milliseconds(500));
  // The file was just written, so its creation time, or the fallback for it, lies within minutes
  // of now.
  EXPECT_LE(std::chrono::abs(t.Created - system_clock::now()), std::chrono::minutes(5));
  TFileTimes untouched{};
  // A missing file gives false and leaves the struct as it was.
  EXPECT_FALSE(GetFileTimes(tmp / "missing", untouched));
  EXPECT_EQ(untouched.LastWritten, TFileTime{});
}

// The file system holds times beyond what a time point holds (ext4 to the
// year 2446, any user may set one with touch): they read as its ends.
TEST(FileTimes, TimesBeyondWhatATimePointHoldsAreItsEnds) {
  TTempFolder tmp;
  const std::string file = tmp / "f";
  WriteFileBytes(file, "x");
  const timespec times[2] = {{10000000000, 0}, {10000000000, 999999999}};  // 2286-11-20
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Skips when the file system cannot store a time of 10000000000 seconds.
  if (st.st_mtim.tv_sec != 10000000000) GTEST_SKIP() << "the file system holds no such time";
  TFileTimes t;
  ASSERT_TRUE(GetFileTimes(file, t));
  // The last whole second that a time point holds.
  const auto last = TFileTime(std::chrono::duration_cast<TFileTime::duration>(
      std::chrono::duration_cast<std::chrono::seconds>(TFileTime::duration::max()) - std::chrono::seconds(1)));
  EXPECT_GE(t.LastAccessed, last);
  EXPECT_GE(t.LastWritten, last);
  TDirEntry entry;
  ASSERT_TRUE(StatEntry(AT_FDCWD, file, entry));
  EXPECT_GE(entry.LastWriteTime, last);

  // Seconds beyond the range are clamped to its ends, while ordinary values convert exactly: 1 s
  // and 2 ns stay 1 s and 2 ns.
  EXPECT_GE(FileTimeFromTimespec(INT64_MAX, 999999999), last);
  EXPECT_LE(FileTimeFromTimespec(INT64_MIN, 0), TFileTime(-last.time_since_epoch()));
  EXPECT_EQ(FileTimeFromTimespec(1, 2), TFileTime(std::chrono::seconds(1) + std::chrono::nanoseconds(2)));
}

TEST(Trash, MovesTheItemAndRecordsWhereItCameFrom) {
  TTempFolder tmp;
  TScopedEnv env;
  // Points the home Trash at tmp/data/Trash, so the test neither reads nor changes the user's own
  // Trash.
  env.Set("XDG_DATA_HOME", tmp / "data");
  const std::string file = tmp / "old image.iso";
  WriteFileBytes(file, "one");
  ASSERT_TRUE(MoveToTrash(file, std::chrono::system_clock::now()));
  EXPECT_FALSE(PathExists(file));
  EXPECT_EQ(ReadFileBytes(tmp / "data/Trash/files/old image.iso"), "one");
  const std::string info = ReadFileBytes(tmp / "data/Trash/info/old image.iso.trashinfo");
  // The info file records the path with the space percent-encoded as %20, and a deletion date
  // whose year starts with "20".
  EXPECT_NE(info.find("[Trash Info]\nPath=" + tmp.Path().string() + "/old%20image.iso\nDeletionDate=20"),
            std::string::npos) << info;

  WriteFileBytes(file, "two");
  // A second item of the same name gets ".2" appended, and the first is kept.
  ASSERT_TRUE(MoveToTrash(file, std::chrono::system_clock::now()));
  EXPECT_EQ(ReadFileBytes(tmp / "data/Trash/files/old image.iso"), "one");
  EXPECT_EQ(ReadFileBytes(tmp / "data/Trash/files/old image.iso.2"), "two");
  // A missing item gives false.
  EXPECT_FALSE(MoveToTrash(tmp / "missing", std::chrono::system_clock::now()));
}

TEST(Trash, AnItemOnAnotherFileSystemStays) {
  TTempFolder tmp;
  TScopedEnv env;
  env.Set("XDG_DATA_HOME", tmp / "data");
  struct stat a {}, b {};
  // The comma runs the stat of tmp before the devices are compared. The test skips when /dev/shm
  // is missing or on the same file system.
  if (::stat("/dev/shm", &b) != 0 || (::stat(tmp.Path().c_str(), &a), a.st_dev == b.st_dev))
    GTEST_SKIP() << "no second file system";
  const std::string there = "/dev/shm/halvora-trash-" + std::to_string(::getpid());
  WriteFileBytes(there, "x");
  // An item on another file system is not moved: the call gives false, the item stays and no info
  // file is written.
  EXPECT_FALSE(MoveToTrash(there, std::chrono::system_clock::now()));
  EXPECT_TRUE(PathExists(there));
  EXPECT_FALSE(PathExists(tmp / ("data/Trash/info/" + fs::path(there).filename().string() + ".trashinfo")));
  ::unlink(there.c_str());
}
