// Three producers in the real HalvoraService, one of which a setting keeps
// from being made: the books are produced by the other two at once, wait in
// the books folder for the third, and are produced by it too once its
// setting is mended in halvora.conf, without a restart.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BookRMF.h"
#include "FakeRimage.h"
#include "ServiceRun.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using halvora::test::TFakeRimage;
using halvora::test::WaitUntil;

namespace {

class EveryProducerRun : public halvora::test::TServiceRun {
 protected:
  // The library, a disc publisher and a Rimage system whose "Rimage DLL
  // 64bit" is ARimageDLL.
  std::string Config(const std::string& ARimageDLL) const {
    const auto work = [&](const char* AName) { return (FWork / AName).string(); };
    return ConfigText(R"({
      "Bibliotek": {"Active": true, "Type": "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}", "Work Folder": ")" +
                      work("Bibliotek") + R"("},
      "Primera": {"Active": true, "Type": "{33F6D750-AF51-4126-A5AB-F17EF52ECB15}", "Work Folder": ")" +
                      work("Primera") + R"("},
      "Rimage": {"Active": true, "Type": "{EC781D69-E288-42B9-9F0D-DA8C5B8EF80B}", "Work Folder": ")" +
                      work("Rimage") + R"(", "Rimage DLL 64bit": ")" + ARimageDLL + R"(", "Host": "rimage-server"}})");
  }

  TFakeRimage FFake{FRoot};
};

}  // namespace

TEST_F(EveryProducerRun, AProducerBrokenByASettingGetsEveryBookOnceItIsMended) {
  StartJobSoftware("done");
  ReleaseJobs();
  StartService(Config((FRoot / "missing-rimage.so").string()));
  for (const std::string id : {"C1", "C2"})
    Deliver(id + ".iso", "image " + id, id + ".rmf", halvora::test::TBookRMF(id).Title("Titel " + id));

  // The other two produce both books at once; each book then waits for
  // Rimage alone.
  const auto waitingForRimage = [&] {
    const std::vector<std::string> books = Books();
    if (books.size() != 6) return false;
    for (const std::string& name : books)
      if (name.ends_with(".processing") && Workers(name.substr(0, 36)) != std::vector<std::string>{"Rimage"})
        return false;
    return true;
  };
  ASSERT_TRUE(WaitUntil([&] { return Rows("books", {"id"}).size() == 2 && waitingForRimage(); }, 20s))
      << ::testing::PrintToString(Books()) << Log();
  WaitForSourceCycle();
  WaitForSourceCycle();
  EXPECT_TRUE(waitingForRimage()) << "no book is deleted while Rimage has not had it";
  EXPECT_EQ(Rows("productions", {"id"}).size(), 2u) << "Primera's";
  EXPECT_TRUE(FFake.Calls("RimageProductionOnlyJob").empty());
  EXPECT_EQ(LoggedCount("The producer Rimage cannot be made for the book "), 2u) << "once for each book" << Log();
  EXPECT_TRUE(Logged("Rimage DLL File doesn't exist: ")) << Log();

  // Mended while the service runs: the next cycle makes Rimage for both.
  halvora::test::WriteFileBytes(FService / "halvora.conf", Config(TFakeRimage::Library()));
  ASSERT_TRUE(WaitUntil([&] { return Books().empty(); }, 30s)) << ::testing::PrintToString(Books()) << Log();
  Stop();

  EXPECT_EQ(FFake.Calls("RimageProductionOnlyJob").size(), 2u);
  EXPECT_EQ(Rows("books", {"id"}).size(), 2u);
  const std::vector<std::string> productions = Rows("productions", {"id"});
  EXPECT_EQ(productions.size(), 4u) << "one for each disc producer and book" << ::testing::PrintToString(productions);
  EXPECT_EQ(LoggedCount("Job Succeeded"), 4u) << "Primera and Rimage, each book once";
}
