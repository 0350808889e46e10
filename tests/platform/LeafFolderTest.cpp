// A folder made only where its parent is there: a missing books folder on a
// share whose mount is missing must not be made, parents and all, on the
// file system beneath the mount point.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>

#include "TestSupport.h"
#include "files/FileError.h"
#include "files/LeafFolder.h"

using halvora::test::TTempFolder;
using halvora::test::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

struct TLeafCase {
  const char* Name;
  const char* Prepared;  // "folder", "file" or "" (nothing) at "a"
  const char* Made;      // the path asked for, below the test's folder
  int Errno;             // 0: the folder is there afterwards
};

void PrintTo(const TLeafCase& ACase, std::ostream* AStream) { *AStream << ACase.Name; }

const TLeafCase Cases[] = {
    {"ThereAlready", "folder", "a", 0},
    {"InAnExistingParent", "folder", "a/books", 0},
    {"WithATrailingDelimiter", "folder", "a/books/", 0},
    {"WhoseParentIsMissing", "", "a/books", ENOENT},
    {"WhoseGrandParentIsMissing", "", "a/share/books", ENOENT},
    {"WhoseParentIsAFile", "file", "a/books", ENOTDIR},
    {"ThatIsAFile", "file", "a", ENOTDIR},
};

class LeafFolder : public ::testing::TestWithParam<TLeafCase> {};

}  // namespace

TEST_P(LeafFolder, IsMadeOnlyInAParentThatIsThere) {
  const TLeafCase& c = GetParam();
  TTempFolder folder;
  const std::string prepared = c.Prepared;
  if (prepared == "folder") fs::create_directory(folder.Path() / "a");
  if (prepared == "file") WriteFileBytes(folder.Path() / "a", "x");
  const std::string path = folder / c.Made;
  if (c.Errno == 0) {
    EXPECT_NO_THROW(platform::MakeFolderInExistingParent(path));
    EXPECT_TRUE(fs::is_directory(path));
    return;
  }
  try {
    platform::MakeFolderInExistingParent(path);
    ADD_FAILURE() << "made " << path;
  } catch (const platform::FileError& e) {
    EXPECT_EQ(e.code().value(), c.Errno) << e.what();
    EXPECT_EQ(e.Step(), platform::TFileStep::CreateFolder);
  }
  // Nothing was made on the way.
  EXPECT_EQ(fs::exists(folder.Path() / "a"), !prepared.empty());
}

INSTANTIATE_TEST_SUITE_P(Folders, LeafFolder, ::testing::ValuesIn(Cases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });
