// The local library in the real HalvoraService: a copy of the program with
// its halvora.conf in a temporary folder, one books-folder source that looks
// every second and one local-library producer. A book is delivered, and the
// test looks at the library it ends up in and at the books folder it leaves.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "QTK.Clock.h"
#include "QTK.DateTime.h"
#include "QTK.SQLite.h"
#include "TestEnv.h"
#include "TestSupport.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using halvora::test::ReadFileBytes;
using halvora::test::TChildProcess;
using halvora::test::WaitUntil;
using halvora::test::WriteFileBytes;

namespace {

// In Windows-1252, as the service's own RMF writer writes them.
const std::string BookRMF =
    "[MergeMetaData]\r\n"
    "dc:identifier=C24680\r\n"
    "dc:title=H\xE4mtad fr\xE5n \xC5" "land och \xD6" "land\r\n"
    "dc:creator=Lagerl\xF6" "f, Selma\r\n"
    "ncc:totalTime=2:00:01\r\n"
    "[DDP]\r\n"
    "copies=1\r\n"
    "mediaType=CDR\r\n";
const std::string BookRMFText =
    "[MergeMetaData]\r\n"
    "dc:identifier=C24680\r\n"
    "dc:title=Hämtad från Åland och Öland\r\n"
    "dc:creator=Lagerlöf, Selma\r\n"
    "ncc:totalTime=2:00:01\r\n"
    "[DDP]\r\n"
    "copies=1\r\n"
    "mediaType=CDR\r\n";

// Every byte value, over more than one copy buffer.
std::string BookImage() {
  std::string bytes;
  for (int i = 0; i < 3 * 65536 + 17; ++i) bytes.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
  return bytes;
}

const std::regex GuidName("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

class LocalLibraryRun : public ::testing::Test {
 protected:
  void Start() {
    FEnv.Set("HALVORA_DRIVE_ROOT", FRoot / "drives");
    fs::create_directories(FService);
    fs::copy_file(halvora::test::BinFolder() / "HalvoraService", FService / "HalvoraService");
    WriteFileBytes(FService / "halvora.conf", R"({
  "halvora": {"Library Name": "Malmö stadsbibliotek", "Department Name": "Talbok"},
  "Paths": {"Books Folder": "C:\\KVBBooks", "Database Folder": "C:\\Halvora 4\\Library",
            "Image File Folder": "C:\\Halvora 4\\Library", "Movies Folder": "C:\\KVBMovies"},
  "Sources": {"S1": {"Active": true, "Type": "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}", "Check Interval": 1}},
  "Producers": {"Bibliotek": {"Active": true, "Type": "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}",
                              "Work Folder": ")" + (FRoot / "work").string() + R"("}}
})");
    FProgram = std::make_unique<TChildProcess>((FService / "HalvoraService").string(), std::vector<std::string>{},
                                                (FRoot / "service.out").string());
    ASSERT_TRUE(WaitUntil([&] { return Logged("Hittade 0 processer"); }, 10s)) << Log();
  }

  void TearDown() override {
    if (FProgram && FProgram->Running()) Stop();
  }

  // The image first, the RMF last.
  void Deliver() {
    WriteFileBytes(FRoot / "C24680.iso", BookImage());
    fs::create_directories(FBooks);
    fs::rename(FRoot / "C24680.iso", FBooks / "C24680.iso");
    WriteFileBytes(FBooks / "C24680.rmf", BookRMF);
  }

  void Stop() {
    FProgram->Signal(SIGTERM);
    const int status = FProgram->WaitForExit(8s);
    ASSERT_NE(status, -1) << "not ended within 8 s of SIGTERM";
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << ReadFileBytes(FRoot / "service.out");
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFileBytes(FRoot / "service.out");
  }

  std::string Log() const {
    return ReadFileBytes(FService / ("halvora." + qtk::FormatDateTime("yyyymmdd", qtk::Now()) + ".log"));
  }
  bool Logged(const std::string& AText) const { return Log().find(AText) != std::string::npos; }
  static std::vector<std::string> Names(const fs::path& AFolder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(AFolder, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> Books() const { return Names(FBooks); }
  // The book's GUID base name, once the source has renamed it; "" before.
  std::string GuidBase() const {
    for (const auto& name : Books())
      if (name.size() == 40 && name.ends_with(".rmf") && std::regex_match(name.substr(0, 36), GuidName))
        return name.substr(0, 36);
    return "";
  }

  halvora::test::TTempFolder FTemp;
  const fs::path FRoot = FTemp.Path();
  const fs::path FService = FRoot / "service";
  const fs::path FBooks = FRoot / "drives/c/KVBBooks";
  const fs::path FLibrary = FRoot / "drives/c/Halvora 4/Library";
  halvora::test::TScopedEnv FEnv;
  std::unique_ptr<TChildProcess> FProgram;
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

  qtk::TSQLiteConnection connection;
  connection.SetDatabase((FLibrary / "halvora.sqlite").string());
  qtk::TSQLiteQuery books(&connection, "select * from books");
  books.Open();
  ASSERT_FALSE(books.Eof());
  EXPECT_EQ(books.FieldByName("id").AsString(), "C24680");
  EXPECT_EQ(books.FieldByName("title").AsString(), "Hämtad från Åland och Öland");
  EXPECT_EQ(books.FieldByName("author").AsString(), "Lagerlöf, Selma");
  EXPECT_EQ(books.FieldByName("rmf").AsString(), BookRMFText) << "the whole RMF text";
  EXPECT_EQ(books.FieldByName("isofiles").AsString(), base + ".iso");
  EXPECT_EQ(books.FieldByName("size").AsInteger(), static_cast<int64_t>(BookImage().size()));
  EXPECT_EQ(books.FieldByName("duration").AsString(), "7201");
  EXPECT_EQ(books.FieldByName("type").AsString(), "AUDIO");
  books.Next();
  EXPECT_TRUE(books.Eof()) << "one row";
  qtk::TSQLiteQuery productions(&connection, "select count(*) as n from productions");
  productions.Open();
  EXPECT_EQ(productions.FieldByName("n").AsInteger(), 0) << "the local library records no production";

  const std::string log = Log();
  EXPECT_NE(log.find("Adding book to library=" + base + ".iso"), std::string::npos) << log;
  EXPECT_EQ(log.find("Exception Class"), std::string::npos) << log;
}
