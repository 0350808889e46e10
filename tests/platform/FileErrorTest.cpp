// Every failing file and folder call of the platform layer reports the same
// way: a FileError with the step that failed, the path and the errno.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "TestSupport.h"
#include "files/FileError.h"
#include "files/Files.h"
#include "files/FolderTree.h"
#include "files/StagedFile.h"
#include "logfile/LogFile.h"

using namespace platform;
using halvora::test::TTempFolder;
using halvora::test::WriteFileBytes;
namespace fs = std::filesystem;

// Each case makes one platform call fail on a path chosen for it. It expects a FileError naming
// the step that failed, the path given and the errno, in the generic category.
TEST(FileError, EveryFailingCallNamesItsStepPathAndErrno) {
  TTempFolder folder;
  const std::string file = folder / "plain.rmf";
  const std::string link = folder / "link.rmf";
  const std::string missing = folder / "missing";
  WriteFileBytes(file, "[DDP]");
  // link.rmf is a symbolic link to plain.rmf, for calls that must not follow a link.
  fs::create_symlink(file, link);
  // The destination of the rename exists, so RenameNoReplace must fail with EEXIST instead of
  // replacing it.
  WriteFileBytes(folder / "taken.rmf", "taken");

  struct Case {
    const char* Name;
    std::function<void()> Call;
    TFileStep Step;
    std::string Path;
    int Errno;
  };
  const Case cases[] = {
      {"list a missing folder", [&] { ReadFolder(missing); }, TFileStep::List, missing, ENOENT},
      {"read a missing file", [&] { ReadFileBytes(missing); }, TFileStep::Open, missing, ENOENT},
      {"read a folder", [&] { ReadFileBytes(folder.Path()); }, TFileStep::Read, folder.Path(), EISDIR},
      {"read a link as a regular file", [&] { ReadFileBytes(link, true); }, TFileStep::Open, link, ELOOP},
      {"size of a missing file", [&] { FileSize(missing); }, TFileStep::Stat, missing, ENOENT},
      {"size of a folder", [&] { FileSize(folder.Path()); }, TFileStep::Stat, folder.Path(), EISDIR},
      {"a folder below a file", [&] { ForceDirectories(file + "/sub"); }, TFileStep::CreateFolder, file + "/sub",
       ENOTDIR},
      {"a folder where a file is", [&] { ForceDirectories(file); }, TFileStep::CreateFolder, file, ENOTDIR},
      {"rename onto a taken name", [&] { RenameNoReplace(file, folder / "taken.rmf"); }, TFileStep::Rename, file,
       EEXIST},
      {"delete a missing file", [&] { DeleteFile(missing); }, TFileStep::Delete, missing, ENOENT},
      {"creation time of a link", [&] { FolderCreationTime(link); }, TFileStep::Stat, link, ENOTDIR},
      {"delete a file as a folder tree", [&] { DeleteFolderTree(file); }, TFileStep::Open, file, ENOTDIR},
      {"flush a missing folder", [&] { FlushFolder(missing); }, TFileStep::Open, missing, ENOENT},
      {"stage a file in a missing folder", [&] { TStagedFile staged(missing + "/x.rmf"); }, TFileStep::Create,
       missing + "/x.rmf", ENOENT},
      {"a log file in a missing folder", [&] { TLockedLogFile log(missing + "/x.log"); }, TFileStep::Open,
       missing + "/x.log", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      c.Call();
      // Reached only when the call returned without throwing.
      ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
      EXPECT_EQ(e.Step(), c.Step) << e.what();
      EXPECT_EQ(e.Path(), c.Path) << e.what();
      EXPECT_EQ(e.code().value(), c.Errno) << e.what();
      // The generic category makes the value a portable errno, comparable with std::errc.
      EXPECT_EQ(e.code().category(), std::generic_category());
    }
  }
}

TEST(FileError, TheMessageIsStepPathAndReasonUnlessTheComponentHasItsOwn) {
  TTempFolder folder;
  const std::string missing = folder / "missing.rmf";
  try {
    DeleteFile(missing);
    FAIL() << "deleted";
  } catch (const std::system_error& e) {
    // Callers that know only std::system_error see the same error.
    EXPECT_EQ(std::string(e.what()), "delete " + missing + ": " + std::strerror(ENOENT));
  }

  // The log file keeps the form a log target reports, also for a lock held
  // by another writer.
  const std::string log = folder / "x.log";
  // first holds the lock for the rest of the test, so the second writer on the same path must fail
  // with EWOULDBLOCK.
  TLockedLogFile first(log);
  try {
    TLockedLogFile second(log);
    FAIL() << "a second writer";
  } catch (const FileError& e) {
    EXPECT_EQ(e.Step(), TFileStep::Open);
    EXPECT_EQ(e.code().value(), EWOULDBLOCK);
    // Here the message does not follow the step form; it states that another writer holds the
    // file.
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + log + "\". The file is in use by another writer.");
  }
}

// FileSize follows a link and gives the size of its target. An empty file gives 0, not an error.
TEST(FileSize, IsTheSizeOfTheFileALinkNames) {
  TTempFolder folder;
  WriteFileBytes(folder / "A.iso", std::string(70000, 'x'));
  fs::create_symlink(folder / "A.iso", folder / "link.iso");
  EXPECT_EQ(FileSize(folder / "A.iso"), 70000);
  EXPECT_EQ(FileSize(folder / "link.iso"), 70000);
  WriteFileBytes(folder / "empty.iso", "");
  EXPECT_EQ(FileSize(folder / "empty.iso"), 0);
}
