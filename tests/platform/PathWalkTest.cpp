// The judged walk and its four uses side by side: one table of ways to a
// file and a folder, and what each use makes of every way. The cases hand
// files, folders and links to the ordinary user 65534 with lchown, so they
// need root.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "Refusal.h"
#include "TestEnv.h"
#include "TestProcess.h"
#include "TestSupport.h"
#include "files/ClosedFolder.h"
#include "files/OwnedFolder.h"
#include "files/PathWalk.h"
#include "files/TrustedFile.h"
#include "inifile/IniFile.h"

namespace fs = std::filesystem;
using halvora::test::Own;
using halvora::test::Refusal;
using halvora::test::SetMode;
using halvora::test::TTempFolder;
using halvora::test::WriteFileBytes;

namespace {

// The ordinary user that owns files, folders, links and groups in the cases; its number appears in
// the expected refusal texts.
constexpr uid_t Nobody = 65534;

// T/way/holder/file (root's, 0600) and T/way/holder/dir (root's, 0755):
// the trusted file and the writers' lock file take the file, the owned and
// the closed folder the folder.
class PathWalk : public ::testing::Test {
 protected:
  // GTEST_SKIP here skips the test body too, so the tree is only built when the process can hand
  // files to another user.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the cases hand files to another user, which needs root";
    MakeTree();
  }

  // Rebuilds the tree from nothing before each case, removing the way and any moved-aside copy
  // under elsewhere, so no link or mode from an earlier case is left behind.
  void MakeTree() {
    fs::remove_all(FWay);
    fs::remove_all(FRoot.Path() / "elsewhere");
    fs::create_directories(FDir);
    WriteFileBytes(FFile, "");
    // Modes are set explicitly rather than left to the umask, and the temporary root is included
    // because it too lies on the way that is judged.
    for (const fs::path& folder : {FRoot.Path(), FWay, FHolder, FDir}) SetMode(folder, 0755);
    SetMode(FFile, 0600);
  }

  // Each use returns the refusal text from Refusal, which is empty when the use accepts the way,
  // as ExpectVerdict reads it.
  std::string Trusted() const {
    return Refusal([&] { platform::TrustedFilePath(FFile.string()); });
  }
  std::string Owned() const {
    return Refusal([&] { platform::OpenOwnedFolder(FDir.string()); });
  }
  std::string Closed() const {
    return Refusal([&] { platform::MakeClosedFolder(FDir.string(), 0755); });
  }
  // Not const: it points HALVORA_LOCK_FILE at the file through FEnv before the check reads it.
  std::string Lock() {
    FEnv.Set("HALVORA_LOCK_FILE", FFile.string());
    return Refusal([] { platform::CheckIniWriterLock(); });
  }

  TTempFolder FRoot;
  // These paths are built from FRoot, so FRoot must stay declared above them to be constructed
  // first.
  const fs::path FWay = FRoot.Path() / "way";
  const fs::path FHolder = FWay / "holder";
  const fs::path FFile = FHolder / "file";
  const fs::path FDir = FHolder / "dir";
  halvora::test::TScopedEnv FEnv;
};

// A verdict matches when both take the way, or the refusal holds the
// expected text.
void ExpectVerdict(const std::string& AVerdict, const std::string& AExpected, const char* AUse) {
  // An empty expectation demands an empty verdict; otherwise the expected text need only be part
  // of the refusal.
  if (AExpected.empty()) {
    EXPECT_EQ(AVerdict, "") << AUse;
  } else {
    EXPECT_NE(AVerdict.find(AExpected), std::string::npos) << AUse << ": " << AVerdict;
  }
}

}  // namespace

// Each case rebuilds the tree, applies one change and asks all four uses. The owned folder accepts
// many changes that the others refuse, such as a holder writable by another group, and mode 1777
// with the sticky bit is accepted above the holder but refused on the holder itself.
TEST_F(PathWalk, EveryUseJudgesTheWayByItsOwnPolicyAndTheOneRuleOfClosedToOthers) {
  const std::string way = FWay.string();
  const std::string holder = FHolder.string();
  const std::string file = FFile.string();
  const std::string dir = FDir.string();
  const fs::path elsewhere = FRoot.Path() / "elsewhere";
  // The way, moved aside and put back as a link to where it went.
  const auto swapForLink = [&](uid_t AOwner) {
    fs::rename(FWay, elsewhere);
    fs::create_directory_symlink("elsewhere", FWay);
    Own(FWay, AOwner, AOwner);
  };
  // The file and the folder at the end, moved aside and put back as links.
  const auto endsAsLinks = [&](uid_t AOwner) {
    // Each end becomes a link under its original name, pointing by a relative name at its renamed
    // copy in the same folder, e.g. file -> file.real.
    for (const fs::path& end : {FFile, FDir}) {
      fs::rename(end, end.string() + ".real");
      fs::create_symlink(end.filename().string() + ".real", end);
      Own(end, AOwner, AOwner);
    }
  };
  struct TCase {
    const char* Name;
    std::function<void()> Change;
    // What each use makes of it; see ExpectVerdict.
    std::string Trusted, Owned, Closed, Lock;
  };
  const std::string othersWrite = "users other than root may write the folder ";
  // The four strings are the expected verdicts for trusted, owned, closed and lock in that order;
  // the first three cases show that group write is accepted only when the group is root's.
  const TCase cases[] = {
      {"every step root's and closed", [] {}, "", "", "", ""},
      {"the holder 0775, root's group", [&] { SetMode(FHolder, 0775); }, "", "", "", ""},
      {"the holder 0775, another group", [&] { Own(FHolder, 0, Nobody), SetMode(FHolder, 0775); },
       othersWrite + holder, "", othersWrite + holder, othersWrite + holder},
      {"the folder above 0775, another group", [&] { Own(FWay, 0, Nobody), SetMode(FWay, 0775); },
       othersWrite + way, "", othersWrite + way, othersWrite + way},
      {"the folder above another user's", [&] { Own(FWay, Nobody, Nobody); },
       "the folder " + way + " belongs to user 65534, not to root", "",
       "the folder " + way + " belongs to user 65534, not to root",
       "the folder " + way + " belongs to user 65534, not to root"},
      {"the folder above 0777", [&] { SetMode(FWay, 0777); }, othersWrite + way, "", othersWrite + way,
       othersWrite + way},
      {"the folder above sticky and 1777, as /tmp", [&] { SetMode(FWay, 01777); }, "", "", "", ""},
      {"the holder sticky and 1777", [&] { SetMode(FHolder, 01777); }, othersWrite + holder, "", othersWrite + holder,
       othersWrite + holder},
      {"the folder above swapped for a link of root's", [&] { swapForLink(0); }, "", "", "", ""},
      {"the folder above swapped for a user's link", [&] { swapForLink(Nobody); },
       "the link " + way + " belongs to user 65534, not to root",
       "the link " + way + " belongs to user 65534, not to root",
       "the link " + way + " belongs to user 65534, not to root",
       "the link " + way + " belongs to user 65534, not to root"},
      {"the ends links of root's", [&] { endsAsLinks(0); }, "", "", dir + " is a symbolic link",
       file + " is a symbolic link"},
      {"the ends a user's links", [&] { endsAsLinks(Nobody); },
       "the link " + file + " belongs to user 65534, not to root",
       "the link " + dir + " belongs to user 65534, not to root", dir + " is a symbolic link",
       file + " is a symbolic link"},
      {"the ends a user's", [&] { Own(FFile, Nobody, Nobody), Own(FDir, Nobody, Nobody); },
       "the file " + file + " belongs to user 65534, not to root", "",
       "the folder " + dir + " belongs to user 65534, not to root",
       "it belongs to user 65534, not to user 0 that the process runs as"},
      {"the ends writable by others", [&] { SetMode(FFile, 0666), SetMode(FDir, 0777); },
       "users other than root may write the file " + file, "", othersWrite + dir,
       "users other than its owner may open it"},
      {"the ends readable by others", [&] { SetMode(FFile, 0644); }, "", "", "", "users other than its owner may open it"},
      // What kind the file is, is the reader's matter.
      {"the ends of the wrong kind",
       [&] {
         // The comma operator runs the steps in order: the file's name becomes a folder and the
         // folder's name a plain file, each with the mode the other had.
         fs::remove(FFile), fs::create_directory(FFile), SetMode(FFile, 0755);
         fs::remove(FDir), WriteFileBytes(FDir, ""), SetMode(FDir, 0600);
       },
       "", "errno 20", "errno 20", "errno 21"},
      {"the ends missing", [&] { fs::remove(FFile), fs::remove(FDir); }, "errno 2", "errno 2", "", ""},
      {"the holder missing", [&] { fs::remove_all(FHolder); }, "errno 2", "errno 2", "", "errno 2"},
      {"a file in place of the holder", [&] { fs::remove_all(FHolder), WriteFileBytes(FHolder, ""); }, "errno 20",
       "errno 20", "errno 20", "errno 20"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Rebuilt before every change so that changes never pile up across cases.
    MakeTree();
    c.Change();
    ExpectVerdict(Trusted(), c.Trusted, "trusted file");
    ExpectVerdict(Owned(), c.Owned, "owned folder");
    // The lock file first: the closed folder makes what is missing.
    ExpectVerdict(Lock(), c.Lock, "writers' lock file");
    ExpectVerdict(Closed(), c.Closed, "closed folder");
  }
}

// Builds chains of links ending in the folder and checks that a chain of MaxWalkLinks links
// resolves while one more is refused.
TEST_F(PathWalk, FollowsFortyLinksAndNoMore) {
  // link0 -> link1 -> ... -> linkN -> dir
  const auto chain = [&](int ALinks) {
    fs::remove_all(FRoot.Path() / "links");
    fs::create_directory(FRoot.Path() / "links");
    // Only the last link names the folder; each earlier link names the next by a relative name, so
    // chain(3) gives link0 -> link1 -> link2 -> dir.
    fs::create_directory_symlink(FDir, FRoot.Path() / "links" / ("link" + std::to_string(ALinks - 1)));
    for (int i = ALinks - 2; i >= 0; --i)
      fs::create_directory_symlink("link" + std::to_string(i + 1), FRoot.Path() / "links" / ("link" + std::to_string(i)));
    return (FRoot.Path() / "links/link0").string();
  };
  // Only the end kind is set; the other policy fields keep their defaults.
  const platform::TWalkPolicy policy{.Last = platform::TWalkEnd::Folder};
  EXPECT_EQ(platform::WalkPath(chain(platform::MaxWalkLinks), policy).Path, FDir.string());
  const std::string tooMany = chain(platform::MaxWalkLinks + 1);
  EXPECT_EQ(Refusal([&] { platform::WalkPath(tooMany, policy); }), "errno 40");
}

TEST_F(PathWalk, DotDotGoesBackToTheFolderWalkedBeforeAndAMissingEndLeavesItsFolder) {
  fs::create_directory_symlink(FDir, FRoot.Path() / "to-dir");
  // Through the link, ".." is the target's folder, as for the kernel.
  const platform::TWalked up = platform::WalkPath((FRoot.Path() / "to-dir/../dir/..").string(), {});
  EXPECT_EQ(up.Path, FHolder.string());
  EXPECT_EQ(up.Name, ".");
  EXPECT_TRUE(S_ISDIR(up.Stat.st_mode));

  // With MayBeMissing the absent end gives no descriptor but keeps its name and full path, and
  // Folder holds the parent that was walked.
  const platform::TWalked missing =
      platform::WalkPath((FHolder / "new").string(), {.ClosedWay = true, .StickyAbove = true, .MayBeMissing = true});
  EXPECT_FALSE(missing.Fd.Valid());
  EXPECT_EQ(missing.Name, "new");
  EXPECT_EQ(missing.Path, (FHolder / "new").string());
  struct stat held {}, holder {};
  ASSERT_EQ(::fstat(missing.Folder.Get(), &held), 0);
  ASSERT_EQ(::stat(FHolder.c_str(), &holder), 0);
  // Equal inode numbers show the held descriptor is the holder folder itself, not just a folder
  // reached by that name.
  EXPECT_EQ(held.st_ino, holder.st_ino);
}

// The one rule of "closed to others", for root and for an ordinary user.
TEST(ClosedToOthers, OnlyRootAndTheProcesssUserMayChangeIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "compares root with user 65534";
  // The expected results differ by who asks: ForRoot is checked in this process, ForNobody under
  // the ordinary user. That user's own folder counts as closed for it but not for root, and a
  // link's 0777 mode does not matter, only its owner.
  struct TCase {
    const char* Name;
    uid_t Owner;
    gid_t Group;
    mode_t Mode;
    bool ForRoot, ForNobody;
  } cases[] = {
      {"root's folder 0755", 0, 0, S_IFDIR | 0755, true, true},
      {"root's folder 0775, root's group", 0, 0, S_IFDIR | 0775, true, true},
      {"root's folder 0775, another group", 0, 1000, S_IFDIR | 0775, false, false},
      {"root's folder 0757", 0, 0, S_IFDIR | 0757, false, false},
      {"root's sticky folder 1777", 0, 0, S_IFDIR | 01777, false, false},
      {"user 65534's folder 0755", Nobody, Nobody, S_IFDIR | 0755, false, true},
      {"user 65534's folder 0775, its own group", Nobody, Nobody, S_IFDIR | 0775, false, true},
      {"root's file 0664, root's group", 0, 0, S_IFREG | 0664, true, true},
      {"root's file 0666", 0, 0, S_IFREG | 0666, false, false},
      {"root's link", 0, 0, S_IFLNK | 0777, true, true},
      {"user 65534's link", Nobody, Nobody, S_IFLNK | 0777, false, true},
      {"user 1000's link", 1000, 1000, S_IFLNK | 0777, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(platform::IsClosedToOthers(c.Owner, c.Group, c.Mode), c.ForRoot);
    // The result is passed back as 1 or 0 and compared with ForNobody the same way.
    EXPECT_EQ(halvora::test::RunAsOrdinaryUser([&] { return platform::IsClosedToOthers(c.Owner, c.Group, c.Mode) ? 1 : 0; }),
              c.ForNobody ? 1 : 0);
  }
}
