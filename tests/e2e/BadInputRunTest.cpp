// Bad input in the real HalvoraService: books that cannot be stored, names
// in the books folder that are no regular files, and a library database that
// is no database. No bad book is ever lost, none stops the books after it,
// and the service stops cleanly at the end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "BookRMF.h"
#include "ServiceRun.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using halvora::test::ReadFileBytes;
using halvora::test::TBookRMF;
using halvora::test::WaitUntil;
using halvora::test::WriteFileBytes;

namespace {

class BadInputRun : public halvora::test::TServiceRun {
 protected:
  void Start() {
    StartService(ConfigText(R"({"Bibliotek": {"Active": true, "Type": "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}",
                               "Work Folder": ")" + (FWork / "Bibliotek").string() + R"("}})"));
  }

  // The GUID base names of the books that the source has handed over and
  // that are still in the books folder.
  std::set<std::string> HandedOver() const {
    std::set<std::string> bases;
    for (const std::string& name : Books())
      if (name.size() == 47 && name.ends_with(".processing")) bases.insert(name.substr(0, 36));
    return bases;
  }
};

}  // namespace

TEST_F(BadInputRun, BadBooksAreKeptOrLeftAloneAndTheGoodOnesAfterThemAreStored) {
  fs::create_directories(FBooks);
  const struct {
    const char* Name;
    std::function<void()> Make;
    std::string Logged;  // what the log says about it
  } bad[] = {
      {"an RMF file without title", [&] { Deliver("NoTitle.iso", "image", "NoTitle.rmf", TBookRMF("C901").Title("")); },
       "has no title (dc:title), the book was not stored in the library"},
      {"an RMF file without sections",
       [&] { Deliver("NoSections.iso", "image", "NoSections.rmf", TBookRMF("C902").Title("T").WithoutSections()); },
       "has no section MergeMetaData, the book was not stored in the library"},
      {"a folder under the image's name",
       [&] {
         fs::create_directory(FBooks / "D2.iso");
         Deliver("D2_a.iso", "image", "D2.rmf", TBookRMF("C903").Title("D2"));
       },
       (FBooks / "D2.iso").string() + " is not a regular file and is left where it is"},
      {"an RMF file that is a FIFO",
       [&] {
         WriteFileBytes(FBooks / "F1.iso", "image");
         ASSERT_EQ(::mkfifo((FBooks / "F1.rmf").c_str(), 0600), 0);
       },
       (FBooks / "F1.rmf").string() + " is not a regular file and is left where it is"},
      {"an image that is a FIFO",
       [&] {
         ASSERT_EQ(::mkfifo((FBooks / "F2.iso").c_str(), 0600), 0);
         Deliver("F2-1.iso", "image", "F2.rmf", TBookRMF("C904").Title("F2"));
       },
       (FBooks / "F2.iso").string() + " is not a regular file and is left where it is"},
      {"a lock file that is a FIFO",
       [&] {
         ASSERT_EQ(::mkfifo((FBooks / "F3.processing").c_str(), 0600), 0);
         Deliver("F3.iso", "image", "F3.rmf", TBookRMF("C905").Title("F3"));
       },
       (FBooks / "F3.processing").string() + " is not a regular file and is left where it is"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.Name);
    b.Make();
  }
  // Good books, some of which the listing gives after the bad ones.
  constexpr int GoodBooks = 8;
  for (int i = 0; i < GoodBooks; ++i) {
    const std::string name = "G" + std::to_string(i);
    Deliver(name + ".iso", "image " + name, name + ".rmf", TBookRMF("C" + std::to_string(100 + i)).Title("Good " + name));
  }
  const std::vector<std::string> leftAlone{"D2.iso", "D2.rmf", "D2_a.iso", "F1.iso", "F1.rmf", "F2-1.iso",
                                           "F2.iso", "F2.rmf",  "F3.iso",   "F3.processing", "F3.rmf"};

  Start();
  ASSERT_TRUE(WaitUntil([&] { return Rows("books", {"id"}).size() == GoodBooks; }, 30s)) << Log();
  // The two books that the library refuses stay under their new names, held
  // by the library's entry for an operator, and nothing else is left of the
  // good ones.
  ASSERT_TRUE(WaitUntil([&] { return Books().size() == leftAlone.size() + 2 * 3; }, 10s))
      << ::testing::PrintToString(Books());
  WaitForSourceCycle();
  WaitForSourceCycle();
  Stop();

  const std::set<std::string> kept = HandedOver();
  ASSERT_EQ(kept.size(), 2u) << ::testing::PrintToString(Books());
  for (const std::string& base : kept) {
    EXPECT_EQ(Workers(base), std::vector<std::string>{"Bibliotek"}) << base;
    EXPECT_EQ(ReadFileBytes(FBooks / (base + ".iso")), "image") << base;
    EXPECT_EQ(LoggedCount("The book " + (FBooks / (base + ".rmf")).string() + " is kept in the books folder"), 1u)
        << base << ": its content will not change, so it is not tried again";
    EXPECT_EQ(LoggedCount((FBooks / (base + ".rmf")).string() + " is not produced again until an operator takes it up"),
              0u);
  }
  EXPECT_EQ(LoggedCount("the library refuses the book: its RMF file has no title); it is not produced again until "
                        "an operator takes it up"),
            1u);
  EXPECT_EQ(LoggedCount("the library refuses the book: its RMF file has no section MergeMetaData)"), 1u);
  std::vector<std::string> rest;
  for (const std::string& name : Books())
    if (!kept.contains(name.substr(0, 36))) rest.push_back(name);
  EXPECT_EQ(rest, leftAlone);
  for (const auto& b : bad) EXPECT_TRUE(Logged(b.Logged)) << b.Name << "\n" << Log();
}

TEST_F(BadInputRun, ALibraryDatabaseThatIsNoDatabaseKeepsTheBook) {
  fs::create_directories(FLibrary);
  WriteFileBytes(FDatabase, std::string(4096, 'x'));
  Start();
  Deliver("C1.iso", "image", "C1.rmf", TBookRMF("C1").Title("T"));

  std::string base;
  ASSERT_TRUE(WaitUntil([&] { return !(base = GuidBase()).empty(); }, 10s)) << ::testing::PrintToString(Books());
  ASSERT_TRUE(WaitUntil([&] { return Logged("was not stored in the library, it stays in the books folder"); }, 10s))
      << Log();
  // Tried again at the later cycles, without a restart, and said once.
  ASSERT_TRUE(WaitUntil([&] { return LoggedCount("was not stored in the library, it stays in the books folder") >= 3; },
                        20s))
      << Log();
  EXPECT_EQ(LoggedCount("did not reach its device (The book " + (FBooks / (base + ".rmf")).string() +
                        " was not stored in the library, it stays in the books folder); it is tried again at the "
                        "source's next cycle"),
            1u)
      << Log();
  EXPECT_EQ(Books(), (std::vector<std::string>{base + ".iso", base + ".processing", base + ".rmf"}));
  EXPECT_EQ(Workers(base), std::vector<std::string>{"Bibliotek"});
  EXPECT_TRUE(Logged("Exception Class: EDatabaseError - AddBook (")) << Log();
  EXPECT_EQ(ReadFileBytes(FDatabase), std::string(4096, 'x')) << "the file is left as it is";

  // Once the library can store it, the next try does, and the book goes.
  fs::remove(FDatabase);
  ASSERT_TRUE(WaitUntil([&] { return Books().empty(); }, 20s)) << ::testing::PrintToString(Books()) << Log();
  EXPECT_EQ(Rows("books", {"id"}), std::vector<std::string>{"C1"});
  Stop();
}

// A source's numbers at their limits: the service clamps the check interval
// and logs it, and goes on producing; a 64-bit number logged does not end
// the program.
TEST_F(BadInputRun, ANumberAtItsLimitIsClampedLoggedAndTheServiceWorksOn) {
  std::string config = ConfigText(R"({"Bibliotek": {"Active": true, "Type": "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}",
                                      "Work Folder": ")" + (FWork / "Bibliotek").string() + R"("}})");
  const std::string interval = R"("Check Interval": 1)";
  ASSERT_NE(config.find(interval), std::string::npos);
  config.replace(config.find(interval), interval.size(), R"("Check Interval": -1e19, "Startup Delay": 1e19)");
  StartService(config);
  EXPECT_TRUE(Logged("Check Interval -9223372036854775808 ligger utanför 1 till 2147483 sekunder, använder 1")) << Log();
  EXPECT_TRUE(Logged("Startup Delay = -1000")) << Log();
  Deliver("C1.iso", "image", "C1.rmf", TBookRMF("C1").Title("T"));
  ASSERT_TRUE(WaitUntil([&] { return Rows("books", {"id"}).size() == 1; }, 20s)) << Log();
  Stop();
}
