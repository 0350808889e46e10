// Staged files (hidden name, then one rename), folders made whole, and whole
// files read through one checked call.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "files/FileCopy.h"
#include "files/Files.h"
#include "files/StagedFile.h"

using namespace platform;
using halvora::test::FolderNames;
using halvora::test::ReadFileBytes;
using halvora::test::TTempFolder;
using halvora::test::WriteFileBytes;
namespace fs = std::filesystem;

// For each commit mode and each state of the target, the data goes to a hidden temporary beside
// the target until Commit renames it into place. NoReplace onto an existing file raises FileError
// for the rename with EEXIST and keeps the old file.
TEST(StagedFile, CommitPutsTheWholeFileInPlaceAsAsked) {
  const struct {
    const char* Name;
    TCommit Commit;
    bool TargetThere;
    bool Committed;  // else FileError(Rename, EEXIST)
  } cases[] = {
      {"replace a file", TCommit::Replace, true, true},
      {"replace nothing", TCommit::Replace, false, true},
      {"no-replace onto nothing", TCommit::NoReplace, false, true},
      {"no-replace onto a file", TCommit::NoReplace, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempFolder folder;
    const std::string target = folder / "book.rmf";
    if (c.TargetThere) WriteFileBytes(target, "old");
    try {
      TStagedFile file(target);
      file.Write("new ");
      file.Write("content");
      // The temporary exists beside the target before the commit: one name more than the target
      // alone.
      EXPECT_EQ(FolderNames(folder.Path()).size(), c.TargetThere ? 2u : 1u);
      // The temporary's name starts with a dot, the target's file name and a dot; ".book.rmf." is
      // those ten characters.
      EXPECT_EQ(fs::path(file.TemporaryName()).filename().string().substr(0, 10), ".book.rmf.");
      if (c.TargetThere) {
        EXPECT_EQ(ReadFileBytes(target), "old") << "untouched until the commit";
      }
      file.Commit(c.Commit);
      EXPECT_TRUE(c.Committed);
    } catch (const FileError& e) {
      EXPECT_FALSE(c.Committed) << e.what();
      EXPECT_EQ(e.Step(), TFileStep::Rename);
      EXPECT_EQ(e.code().value(), EEXIST);
      EXPECT_EQ(e.Path(), target);
    }
    EXPECT_EQ(ReadFileBytes(target), c.Committed ? "new content" : "old");
    // The temporary is gone either way, whether the rename happened or failed.
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"book.rmf"}) << "no temporary file is left";
  }
}

// A staged file dropped without Commit removes its temporary, and one whose folder does not exist
// fails in its constructor.
TEST(StagedFile, AFileNeverCommittedLeavesNothing) {
  TTempFolder folder;
  {
    TStagedFile file(folder / "request.JRQ");
    file.Write("half a requ");
  }
  EXPECT_TRUE(fs::is_empty(folder.Path()));
  EXPECT_THROW(TStagedFile(folder / "missing/request.JRQ"), FileError) << "the folder must exist";
}

TEST(StagedFile, AReplacedFileKeepsItsModeAndALinkIsReplacedOrFollowed) {
  TTempFolder folder;
  const std::string target = folder / "lock.processing";
  WriteFileBytes(target, "old");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // ReplaceFileContents keeps the old file's mode, here 0640.
  ReplaceFileContents(target, "new");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  WriteFileBytes(folder / "real.iso", "old image");
  fs::create_symlink("real.iso", folder / "link.iso");
  {
    // ThroughLink resolves the link first, so Target is real.iso; the commit replaces real.iso and
    // the link stays a link.
    TStagedFile file(folder / "link.iso", {.ThroughLink = true});
    EXPECT_EQ(file.Target(), folder / "real.iso");
    file.Write("new image");
    file.Commit(TCommit::Replace);
  }
  EXPECT_TRUE(fs::is_symlink(folder / "link.iso"));
  EXPECT_EQ(ReadFileBytes(folder / "real.iso"), "new image");

  // Without ThroughLink the link itself is replaced by a regular file, and real.iso is left as it
  // was.
  ReplaceFileContents(folder / "link.iso", "a file of its own");
  EXPECT_FALSE(fs::is_symlink(folder / "link.iso"));
  EXPECT_EQ(ReadFileBytes(folder / "real.iso"), "new image");
}

// Whatever a written file's mode comes from, it is a data file: no execute,
// set-user-id, set-group-id or sticky bit.
TEST(StagedFile, NoFileWrittenIsAProgram) {
  // Traced from the cases: the mode comes from the replaced file or the source, with execute,
  // set-user-id, set-group-id and sticky bits cleared. 04755 gives 0644, 02771 gives 0660, and
  // 01666 gives 0666.
  const struct {
    const char* Name;
    mode_t Source;   // of the file copied
    mode_t Replaced; // of the destination there before, 0 for none
    TCopyOptions Options;
    mode_t Mode;
  } cases[] = {
      {"over a set-user-id program", 0644, 04755, {}, 0644},
      {"over a set-group-id folder's program", 0644, 02771, {}, 0660},
      {"keeping a set-user-id source's mode", 04755, 0, {.KeepSourceMode = true}, 0644},
      {"keeping a sticky source's mode", 01666, 0, {.KeepSourceMode = true}, 0666},
      {"a new file from a program", 0755, 0, {.NewFileMode = true}, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempFolder folder;
    WriteFileBytes(folder / "C1.iso", "image");
    ASSERT_EQ(::chmod((folder / "C1.iso").c_str(), c.Source), 0);
    const std::string target = folder / "work.iso";
    if (c.Replaced != 0) {
      WriteFileBytes(target, "old");
      ASSERT_EQ(::chmod(target.c_str(), c.Replaced), 0);
    }
    CopyIntoPlace(TSourceFile(folder / "C1.iso"), target, c.Options);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.Mode);
  }
  TTempFolder folder;
  TStagedFile file(folder / "job.JRQ");
  // 06775 loses set-user-id, set-group-id and the three execute bits: 0775 & ~0111 is 0664.
  file.SetMode(06775);
  file.Commit(TCommit::NoReplace);
  struct stat st {};
  ASSERT_EQ(::stat((folder / "job.JRQ").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
}

// Only names of the form .name.<16 lower-case hex digits>.tmp last written before the cut-off are
// removed. Any other name stays, as do a file still open, a link and a folder.
TEST(StagedFile, OnlyTheTemporariesThatAnEndedWriterLeftAreRemoved) {
  TTempFolder folder;
  // The files are dated an hour back, well before the cut-off of one minute ago.
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
  const auto cutoff = std::chrono::system_clock::now() - std::chrono::minutes(1);
  const struct {
    std::string Name;
    bool Old;  // last written before the cut-off
    bool Removed;
  } cases[] = {
      {".C1.iso.0123456789abcdef.tmp", true, true},
      {"sub/.G.processing.fedcba9876543210.tmp", true, true},
      {".C1.iso.0123456789abcdef.tmp.keep", true, false},      // not the pattern
      {".C1.iso.0123456789ABCDEF.tmp", true, false},           // the writer's digits are lower case
      {".C1.iso.0123456789abcde.tmp", true, false},            // fifteen digits
      {"C1.iso.0123456789abcdef.tmp", true, false},            // not hidden
      {"..0123456789abcdef.tmp", true, false},                 // no target name
      {".new.iso.0123456789abcdef.tmp", false, false},         // written after the cut-off
  };
  for (const auto& c : cases) {
    WriteFileBytes(folder / c.Name, "partial");
    if (c.Old) fs::last_write_time(folder / c.Name, past);
  }
  // One still open in another writer, a link named like one, and a folder.
  const std::string open = folder / ".held.iso.00000000000000aa.tmp";
  WriteFileBytes(open, "partial");
  fs::last_write_time(open, past);
  // Holds the file open while the cleanup runs.
  const TSourceFile holder(open);
  fs::create_symlink(folder / "sub", folder / ".link.iso.00000000000000bb.tmp");
  fs::create_directories(folder / ".dir.iso.00000000000000cc.tmp");

  // Without recursion only the top-level temporary goes; the returned list holds each removed
  // path.
  EXPECT_EQ(RemoveStaleTemporaries(folder.Path(), false, cutoff),
            std::vector<std::string>{folder / ".C1.iso.0123456789abcdef.tmp"});
  // With recursion the one in sub goes too; the top-level one was already removed above.
  EXPECT_EQ(RemoveStaleTemporaries(folder.Path(), true, cutoff),
            std::vector<std::string>{folder / "sub/.G.processing.fedcba9876543210.tmp"});
  for (const auto& c : cases) EXPECT_EQ(fs::exists(folder / c.Name), !c.Removed) << c.Name;
  EXPECT_TRUE(fs::exists(open));
  EXPECT_TRUE(fs::is_symlink(folder / ".link.iso.00000000000000bb.tmp"));
  EXPECT_TRUE(fs::is_directory(folder / ".dir.iso.00000000000000cc.tmp"));
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(RemoveStaleTemporaries(folder / "missing", true, cutoff).empty());
}

TEST(ForceDirectories, MakesEveryMissingFolderAndRaisesNamingThePath) {
  TTempFolder folder;
  // Every missing level a, b and c is made, and calling it on a folder that exists is no error.
  ForceDirectories(folder / "a/b/c");
  EXPECT_TRUE(fs::is_directory(folder.Path() / "a/b/c"));
  EXPECT_NO_THROW(ForceDirectories(folder / "a/b"));

  WriteFileBytes(folder / "plain", "a file");
  // A plain file where a folder is wanted, as the last part or as a parent, raises system_error
  // whose message holds the path.
  for (const std::string& path : {folder / "plain", folder / "plain/sub"}) {
    try {
      ForceDirectories(path);
      ADD_FAILURE() << path;
    } catch (const std::system_error& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
}

TEST(ReadFileBytes, ReadsEveryByteOrRaises) {
  TTempFolder folder;
  // 300000 bytes, all of which must come back unchanged; an empty file gives an empty string.
  const std::string big(300000, '\xE5');
  WriteFileBytes(folder / "big.rmf", big);
  EXPECT_EQ(platform::ReadFileBytes(folder / "big.rmf"), big);
  WriteFileBytes(folder / "empty.rmf", "");
  EXPECT_EQ(platform::ReadFileBytes(folder / "empty.rmf"), "");

  // A missing file fails with ENOENT and a folder with EISDIR, and each message includes the path.
  const struct {
    std::string Path;
    int Error;
  } failures[] = {{folder / "missing.rmf", ENOENT}, {folder.Path().string(), EISDIR}};
  for (const auto& f : failures) {
    try {
      platform::ReadFileBytes(f.Path);
      ADD_FAILURE() << f.Path;
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), f.Error) << f.Path;
      EXPECT_NE(std::string(e.what()).find(f.Path), std::string::npos) << e.what();
    }
  }
}
