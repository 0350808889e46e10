// The disc-publisher producer's own cases: the request it writes. What it
// shares with the other job-file producers is in JobFileProducersTest.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "JobFileProducers.h"
#include "codepage/Codepage.h"

using namespace halvora;
namespace fs = std::filesystem;
using halvora::test::ReadFileBytes;

namespace {

class Primera : public halvora::test::TJobFileProducer {
 protected:
  void SetUp() override { UseKind(halvora::test::PrimeraKind); }
};

}  // namespace

TEST_F(Primera, WritesTheRequestIn28AnsiLinesIntoAJobFolderItCreates) {
  auto producer = Make();
  ASSERT_FALSE(fs::exists(DeviceFolder()));
  Run(producer, {{1000, "+.DON"}});

  const std::string bytes = ReadFileBytes(Job(".JRQ"));
  ASSERT_FALSE(bytes.empty());
  std::vector<std::string> lines;
  for (size_t from = 0; from < bytes.size();) {
    const size_t end = bytes.find("\r\n", from);
    ASSERT_NE(end, std::string::npos) << "every line ends with CR LF";
    lines.push_back(platform::AnsiToUtf8(bytes.substr(from, end - from)));
    from = end + 2;
  }
  ASSERT_EQ(lines.size(), 28u);
  EXPECT_EQ(bytes.find('\n'), bytes.find("\r\n") + 1);
  EXPECT_NE(bytes.find("MergeField=\xC5sa \xD6" "berg\r\n"), std::string::npos) << "Windows-1252";
  EXPECT_NE(bytes.find("MergeField=Stockholm p\xE5 1870-talet\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("MergeField=Malm\xF6 stadsbibliotek\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("MergeField=R\xF6" "da rummet\r\n"), std::string::npos);

  const std::string jobId = lines[0];
  ASSERT_EQ(jobId.rfind("JobID=", 0), 0u);
  const std::string value = jobId.substr(6);
  const size_t dash = value.find('-');
  ASSERT_NE(dash, std::string::npos) << value;
  EXPECT_GT(dash, 0u);
  EXPECT_TRUE(std::all_of(value.begin(), value.begin() + dash, ::isdigit)) << value;
  const std::string tick = value.substr(dash + 1);
  EXPECT_EQ(tick.size(), 8u) << value;
  EXPECT_TRUE(std::all_of(tick.begin(), tick.end(), [](char c) { return std::isdigit(c) || (c >= 'A' && c <= 'F'); }))
      << value;

  const std::string work = WorkCopy("");
  const std::string books = FFolder.BooksFolder() + "/Lund/";
  const std::vector<std::string> expected{
      "ClientId=HalVora", "ImageFile=" + work + ".iso", "PrintLabel=" + work + ".btw", "VolumeName=HalVora",
      "VerifyDisc=NO", "Copies=3", "PrintReject=YES", "CloseDisc=YES",
      "MergeField=C12345", "MergeField=Röda rummet", "MergeField=Roman", "MergeField=12:34:56",
      "MergeField=2 av 3", "MergeField=audioNcc", "MergeField=Daisy 2.02", "MergeField=2023-01-02",
      "MergeField=Åsa Öberg", "MergeField=Stockholm på 1870-talet", "MergeField=sv",
      "MergeField=", "MergeField=JNB", "MergeField=Strindberg, August",
      "MergeField=" + books + "BOOK.rmf", "MergeField=" + books, "MergeField=Lund",
      "MergeField=Malmö stadsbibliotek", "MergeField=Talbok"};
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), expected);
}

TEST_F(Primera, ALineBreakInAFolderNameCannotAddRequestLines) {
  auto producer = Make("Lund\r\nImageFile=evil.iso\nCopies=99");
  Run(producer, {{1000, "+.DON"}});
  const std::string bytes = ReadFileBytes(Job(".JRQ"));
  size_t lines = 0;
  for (size_t at = bytes.find("\r\n"); at != std::string::npos; at = bytes.find("\r\n", at + 2)) ++lines;
  EXPECT_EQ(lines, 28u);
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 28);
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\r'), 28);
  EXPECT_EQ(bytes.find("\r\nImageFile=evil"), std::string::npos);
  EXPECT_EQ(bytes.find("\r\nCopies=99"), std::string::npos);
  EXPECT_NE(bytes.find("MergeField=Lund  ImageFile=evil.iso Copies=99\r\n"), std::string::npos) << bytes;
}
