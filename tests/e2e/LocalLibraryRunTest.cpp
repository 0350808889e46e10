// The local library in the real HalvoraService: one local-library producer,
// alone or beside a disc-publisher producer with the simulated job software.
// A book is delivered, and the test looks at the library it ends up in and
// at when the books folder lets it go.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BookRMF.h"
#include "ServiceRun.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using halvora::test::ReadFileBytes;
using halvora::test::WaitUntil;
using halvora::test::WriteFileBytes;

namespace {

// Delivered in Windows-1252, as the service's own RMF writer writes them;
// the library keeps the text in UTF-8.
const halvora::test::TBookRMF LocalLibraryBook = halvora::test::TBookRMF("C24680")
                                            .Title("Hämtad från Åland och Öland")
                                            .Meta("dc:creator", "Lagerlöf, Selma")
                                            .Meta("ncc:totalTime", "2:00:01")
                                            .MediaType("CDR");

// Every byte value, over more than one copy buffer.
std::string BookImage() {
  std::string bytes;
  for (int i = 0; i < 3 * 65536 + 17; ++i) bytes.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
  return bytes;
}

class LocalLibraryRun : public halvora::test::TServiceRun {
 protected:
  // With AWithDiscPublisher, a disc-publisher producer "Primera" as well,
  // whose simulated job software ends its job once the test releases it.
  void Start(bool AWithDiscPublisher = false) {
    std::string producers = R"({"Bibliotek": {"Active": true, "Type": "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}",
                               "Work Folder": ")" + (FWork / "Bibliotek").string() + R"("})";
    if (AWithDiscPublisher) {
      producers += R"(, "Primera": {"Active": true, "Type": "{33F6D750-AF51-4126-A5AB-F17EF52ECB15}",
                                   "Work Folder": ")" + (FWork / "Primera").string() + R"("})";
      StartJobSoftware("done");
    }
    StartService(ConfigText(producers + "}"));
  }

  void Deliver() { TServiceRun::Deliver("C24680.iso", BookImage(), "C24680.rmf", LocalLibraryBook.Windows1252()); }
};

}  // namespace

TEST_F(LocalLibraryRun, ADeliveredBookIsStoredWithItsImageAndThenCleared) {
  Start();
  Deliver();

  std::string base;
  ASSERT_TRUE(WaitUntil([&] { return !(base = GuidBase()).empty(); }, 10s)) << ::testing::PrintToString(Books());
  ASSERT_TRUE(WaitUntil([&] { return Logged("Book was added successfully"); }, 10s)) << Log();
  // Cleared at a later cycle, once the producer has left the lock file.
  EXPECT_TRUE(WaitUntil([&] { return Books().empty(); }, 5s)) << ::testing::PrintToString(Books());
  Stop();

  EXPECT_EQ(Names(FLibrary), (std::vector<std::string>{base + ".iso", "halvora.sqlite"}));
  EXPECT_EQ(ReadFileBytes(FLibrary / (base + ".iso")), BookImage()) << "byte for byte the delivered image";
  EXPECT_EQ(Rows("books", {"id", "title", "author", "isofiles", "size", "duration", "type"}),
            std::vector<std::string>{"C24680|Hämtad från Åland och Öland|Lagerlöf, Selma|" + base + ".iso|" +
                                     std::to_string(BookImage().size()) + "|7201|AUDIO"});
  EXPECT_EQ(Rows("books", {"rmf"}), std::vector<std::string>{LocalLibraryBook.Text()}) << "the whole RMF text";
  EXPECT_EQ(Rows("productions", {"id"}), std::vector<std::string>{}) << "the local library records no production";

  EXPECT_TRUE(Logged("Adding book to library=" + base + ".iso")) << Log();
  EXPECT_FALSE(Logged("Exception Class")) << Log();
}

TEST_F(LocalLibraryRun, WithADiscPublisherBesideItTheBookStaysUntilBothAreDone) {
  // The disc job ends only when the test releases it.
  Start(true);
  Deliver();

  std::string base;
  ASSERT_TRUE(WaitUntil([&] { return !(base = GuidBase()).empty(); }, 10s)) << ::testing::PrintToString(Books());
  ASSERT_TRUE(WaitUntil([&] { return Logged("Book was added successfully"); }, 10s)) << Log();
  ASSERT_FALSE(Logged("Job Succeeded")) << "the disc job was over before the library was";
  EXPECT_EQ(ReadFileBytes(FLibrary / (base + ".iso")), BookImage());

  // The source looks again and again meanwhile; the disc job holds the book.
  EXPECT_TRUE(WaitUntil([&] { return Workers(base) == std::vector<std::string>{"Primera"}; }, 3s))
      << ::testing::PrintToString(Workers(base));
  WaitForSourceCycle();
  ASSERT_FALSE(Logged("Job Succeeded")) << "the disc job ended before it was released";
  EXPECT_EQ(Books(), (std::vector<std::string>{base + ".iso", base + ".processing", base + ".rmf"}));
  EXPECT_EQ(Workers(base), std::vector<std::string>{"Primera"});

  // Once the disc job is done too, the book goes.
  ReleaseJobs();
  ASSERT_TRUE(WaitUntil([&] { return Logged("Job Succeeded"); }, 15s)) << Log();
  EXPECT_TRUE(WaitUntil([&] { return Books().empty(); }, 5s)) << ::testing::PrintToString(Books());
  Stop();

  EXPECT_NE(ReadFileBytes(FRoot / "journal").find(".JRQ done ok"), std::string::npos)
      << ReadFileBytes(FRoot / "journal");
  EXPECT_EQ(Rows("books", {"id", "title", "isofiles"}),
            std::vector<std::string>{"C24680|Hämtad från Åland och Öland|" + base + ".iso"});
  EXPECT_EQ(Rows("productions", {"id", "copies"}), std::vector<std::string>{"C24680|1"})
      << "the disc's production alone";
}
