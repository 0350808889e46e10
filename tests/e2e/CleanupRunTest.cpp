// The cleanup process in the real HalvoraService: the service starts one for
// every active "Processes" entry of its type, and its first cycle goes
// through the producers' work folders at once. (A folder cannot be made a
// day old on a real clock; the ages are tested on the clock seam.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ServiceRun.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using halvora::test::WaitUntil;
using halvora::test::WriteFileBytes;

namespace {

class CleanupRun : public halvora::test::TServiceRun {};

}  // namespace

TEST_F(CleanupRun, TheServiceStartsACleanupForEachActiveEntryAndItLooksAtOnce) {
  WriteFileBytes(FWork / "README", "not a job folder");
  fs::create_directories(FWork / "young");
  // An inactive producer's work folder is cleaned too.
  std::string config = ConfigText(R"({"Primera": {"Active": false, "Type": "{33F6D750-AF51-4126-A5AB-F17EF52ECB15}",
                                  "Work Folder": ")" + FWork.string() + R"("}})");
  config.insert(config.rfind('}'), R"(, "Processes": {
    "Cleanup": {"Active": true, "Type": "{688297A7-22F5-4E89-8C89-042A7AEA290E}"},
    "Off": {"Active": false, "Type": "{688297A7-22F5-4E89-8C89-042A7AEA290E}"},
    "Other": {"Active": true, "Type": "{00000000-0000-0000-0000-000000000000}"}}
)");
  StartService(config);

  EXPECT_TRUE(Logged("Hittade 3 processer")) << Log();
  // The entries are gone through in file order after the count.
  ASSERT_TRUE(WaitUntil([&] { return Logged("Angiven sourcetyp stöds inte=Other"); }, 5s)) << Log();
  EXPECT_TRUE(Logged("Skapar process=Cleanup"));
  EXPECT_TRUE(Logged("Processen är inte aktiv Off"));
  const std::string warning = "Error deleting file " + (FWork / "README").string() + ", message ";
  ASSERT_TRUE(WaitUntil([&] { return Logged(warning); }, 5s)) << Log();
  EXPECT_TRUE(Logged("Books Folder=C:\\KVBBooks"));
  Stop();

  EXPECT_TRUE(fs::exists(FWork / "young"));
  EXPECT_TRUE(fs::exists(FWork / "README"));
  const std::string log = Log();
  EXPECT_EQ(log.find("Skapar process=Off"), std::string::npos);
  EXPECT_EQ(log.find("Skapar process=Other"), std::string::npos);
}
