// Which files a process running as root trusts: only those that root owns,
// on a way that no one else can change. The cases make files and folders
// and hand them to the ordinary user 65534 with chown, so they need root.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "Refusal.h"
#include "TestProcess.h"
#include "TestSupport.h"
#include "files/TrustedFile.h"

namespace fs = std::filesystem;
using halvora::test::Own;
using halvora::test::SetMode;
using halvora::test::TTempFolder;
using halvora::test::WriteFileBytes;

namespace {

// Checks platform::TrustedFilePath and the checked-read functions against one root-owned tree
// whose files and folders each case changes by owner, mode or kind. Verdict reduces every outcome
// to one comparable string. The table-driven test rebuilds the tree before each case and removes
// prog/ after it, so no case sees another's changes. Further tests follow a symlink into etc/ and
// compare a root process with one running as an ordinary user. Nobody is the uid that cases hand
// files and folders to.
constexpr uid_t Nobody = 65534;

// What TrustedFilePath makes of AFile: "=" and the path it gives, the
// reason of a refusal, or "errno N".
std::string Verdict(const fs::path& AFile) {
  std::string path;
  // An empty refusal is taken as success, and only then does path hold what TrustedFilePath
  // returned.
  const std::string refusal = halvora::test::Refusal([&] { path = platform::TrustedFilePath(AFile.string()); });
  return refusal.empty() ? "=" + path : refusal;
}

// An installation in a temporary folder: prog/ (0755) holding halvora.conf
// (0644), and etc/ beside it holding another root file, all root's.
class TrustedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here skips every case, since Own needs root to change owners.
    if (::geteuid() != 0) GTEST_SKIP() << "the cases hand files to another user, which needs root";
    WriteFileBytes(FProg / "halvora.conf", "{}");
    WriteFileBytes(FRoot.Path() / "etc/halvora.conf", "{}");
    // The temporary folder itself is reset to 0755 because the check also covers folders above
    // prog/, and one case opens it to 0777.
    for (const fs::path& folder : {FRoot.Path(), FProg, FRoot.Path() / "etc"}) SetMode(folder, 0755);
    SetMode(FConf, 0644);
    SetMode(FRoot.Path() / "etc/halvora.conf", 0644);
  }

  TTempFolder FRoot;
  // These are built from FRoot, so FRoot must stay declared before them to be constructed first.
  const fs::path FProg = FRoot.Path() / "prog";
  const fs::path FConf = FProg / "halvora.conf";
};

}  // namespace

TEST_F(TrustedFile, OnlyRootsFilesInFoldersClosedToOthersAreTrusted) {
  const std::string conf = FConf.string();
  const std::string prog = FProg.string();
  struct TCase {
    const char* Name;
    std::function<void(const fs::path& AProg, const fs::path& AConf)> Change;
    std::string Expected;
  };
  const TCase cases[] = {
      {"root's file in root's folder", [](auto&, auto&) {}, "=" + conf},
      {"file of another user", [](auto&, auto& c) { Own(c, Nobody, Nobody); },
       "the file " + conf + " belongs to user 65534, not to root"},
      {"file 0666", [](auto&, auto& c) { SetMode(c, 0666); }, "users other than root may write the file " + conf},
      {"file 0664, another group", [](auto&, auto& c) { Own(c, 0, Nobody), SetMode(c, 0664); },
       "users other than root may write the file " + conf},
      {"file 0664, root's group", [](auto&, auto& c) { SetMode(c, 0664); }, "=" + conf},
      {"folder 0775, another group", [](auto& p, auto&) { Own(p, 0, Nobody), SetMode(p, 0775); },
       "users other than root may write the folder " + prog},
      {"folder 0775, root's group", [](auto& p, auto&) { SetMode(p, 0775); }, "=" + conf},
      {"folder of another user", [](auto& p, auto&) { Own(p, Nobody, Nobody); },
       "the folder " + prog + " belongs to user 65534, not to root"},
      {"own folder 1777", [](auto& p, auto&) { SetMode(p, 01777); }, "users other than root may write the folder " + prog},
      {"folder above 0777", [](auto& p, auto&) { SetMode(p.parent_path(), 0777); },
       "users other than root may write the folder " + FRoot.Path().string()},
      {"folder above 1777, as /tmp", [](auto& p, auto&) { SetMode(p.parent_path(), 01777); }, "=" + conf},
      // Its kind is the reader's matter, as it is without the check.
      {"root's FIFO", [](auto&, auto& c) { fs::remove(c), ::mkfifo(c.c_str(), 0644); }, "=" + conf},
      {"root's folder", [](auto&, auto& c) { fs::remove(c), fs::create_directory(c); }, "=" + conf},
      {"a FIFO of another user", [](auto&, auto& c) { fs::remove(c), ::mkfifo(c.c_str(), 0644), Own(c, Nobody, 0); },
       "the file " + conf + " belongs to user 65534, not to root"},
      {"missing", [](auto&, auto& c) { fs::remove(c); }, "errno 2"},
      {"a file on the way", [](auto& p, auto&) { fs::remove_all(p), WriteFileBytes(p, ""), SetMode(p, 0644); },
       "errno 20"},
  };
  for (const TCase& c : cases) {
    // SetUp runs again for each case because the previous one removed prog/; it also resets the
    // parent folder's mode, which a case may have set to 0777 or 01777.
    SetUp();
    c.Change(FProg, FConf);
    EXPECT_EQ(Verdict(FConf), c.Expected) << c.Name;
    // This also clears what a case left in place of the file, a FIFO, a folder or a plain file
    // instead of prog/, so WriteFileBytes can make it again.
    fs::remove_all(FProg);
  }
}

TEST_F(TrustedFile, ALinkIsFollowedOnlyWhenRootOwnsItAndTheWayToItsTarget) {
  const fs::path etc = FRoot.Path() / "etc";
  const std::string target = (etc / "halvora.conf").string();
  fs::remove(FConf);
  // The target goes up out of prog/ and through "./", yet the result is the plain etc/halvora.conf
  // path.
  fs::create_symlink("../etc/./halvora.conf", FConf);
  EXPECT_EQ(Verdict(FConf), "=" + target) << "root's link leads to root's file";
  // A ".." on the way to the link resolves to the same target.
  EXPECT_EQ(Verdict(FRoot.Path() / "etc/../prog/halvora.conf"), "=" + target);

  // Only the link is handed over, and the refusal names it as a link rather than a file.
  Own(FConf, Nobody, Nobody);
  EXPECT_EQ(Verdict(FConf), "the link " + FConf.string() + " belongs to user 65534, not to root");

  Own(FConf, 0, 0);
  // The link is root's again, so the refusal must come from the folder holding its target.
  Own(etc, Nobody, Nobody);
  EXPECT_EQ(Verdict(FConf), "the folder " + etc.string() + " belongs to user 65534, not to root")
      << "the way to the target is checked as well";

  fs::remove(FConf);
  // A link naming itself loops; 40 is ELOOP on Linux.
  fs::create_symlink("halvora.conf", FConf);
  EXPECT_EQ(Verdict(FConf), "errno 40");
}

TEST_F(TrustedFile, AProcessWithoutRootsRightsReadsWhatItsUserCouldRead) {
  SetMode(FConf, 0666);
  Own(FConf, Nobody, Nobody);
  Own(FProg, Nobody, Nobody);
  // Root refuses this file because both it and its folder belong to 65534 and it is 0666.
  EXPECT_THROW(platform::ReadCheckedFileBytes(FConf.string()), platform::UntrustedPathError) << "root refuses it";
  // The child returns 0 only when the checked path is unchanged and the read gives the written
  // bytes.
  const int result = halvora::test::RunAsOrdinaryUser([&] {
    return platform::CheckedFilePath(FConf.string()) == FConf.string() &&
                   platform::ReadCheckedFileBytes(FConf.string()) == "{}"
               ? 0
               : 1;
  });
  EXPECT_EQ(result, 0);
}
