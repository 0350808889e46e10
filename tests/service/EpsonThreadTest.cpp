// The order-file producer's own cases: the order it writes, and a book that
// loses its image before the order. What it shares with the other job-file
// producers is in JobFileProducersTest.cpp.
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
using qtk::TLogLevel;

namespace {

// A producer whose book loses its image between Prepare and Produce.
class TImageGoneEpson : public TEpsonThread {
 public:
  using TEpsonThread::TEpsonThread;

 protected:
  void Prepare() override {
    TEpsonThread::Prepare();
    fs::remove(ISOFileName());
  }
};

class Epson : public halvora::test::TJobFileProducer {
 protected:
  void SetUp() override { UseKind(halvora::test::EpsonKind); }

  // The order's lines, each checked to end with CR LF.
  static std::vector<std::string> Lines(const std::string& ABytes) {
    std::vector<std::string> lines;
    for (size_t from = 0; from < ABytes.size();) {
      const size_t end = ABytes.find("\r\n", from);
      if (end == std::string::npos) {
        ADD_FAILURE() << "a line without CR LF: " << ABytes.substr(from);
        break;
      }
      lines.push_back(ABytes.substr(from, end - from));
      from = end + 2;
    }
    return lines;
  }
};

}  // namespace

TEST_F(Epson, WritesASixLineAnsiOrderForACdIntoAnOrderFolderItCreates) {
  auto producer = Make();
  ASSERT_FALSE(fs::exists(DeviceFolder()));
  Run(producer, {{2000, "stop"}});

  const std::string bytes = ReadFileBytes(Job(".JDF"));
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 6);
  EXPECT_NE(bytes.find("p\xE5 Lund/"), std::string::npos) << "Windows-1252";
  std::vector<std::string> lines = Lines(bytes);
  ASSERT_EQ(lines.size(), 6u) << bytes;
  for (auto& line : lines) line = platform::AnsiToUtf8(line);
  const std::string tick = lines[0].substr(7);
  EXPECT_EQ(lines[0].substr(0, 7), "JOB_ID=");
  EXPECT_EQ(tick.size(), 8u) << lines[0];
  EXPECT_TRUE(std::all_of(tick.begin(), tick.end(), [](char c) { return std::isdigit(c) || (c >= 'A' && c <= 'F'); }))
      << lines[0];
  // A DVD book is ordered as a CD; the order names its own path.
  const std::string work = WorkCopy("");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            (std::vector<std::string>{"PUBLISHER=Publisher 0", "DISC_TYPE=CD", "IMAGE=" + work + ".iso",
                                      "LABEL=" + work + ".btw", "REPLACE_FIELD=" + Job(".JDF")}));
  // Only the order itself: no temporary name left beside it.
  EXPECT_EQ(DeviceFiles(), Names({".JDF"}));
}

TEST_F(Epson, ALineBreakInTheWorkFolderCannotAddOrderLines) {
  Configure(FFolder / "Work\r\nDISC_TYPE=DVD\nLABEL=evil");
  auto producer = Make();
  Run(producer, {{2000, "stop"}});
  const std::string bytes = ReadFileBytes(Job(".JDF"));
  EXPECT_EQ(Lines(bytes).size(), 6u) << bytes;
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 6);
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\r'), 6);
  EXPECT_EQ(bytes.find("\r\nDISC_TYPE=DVD"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("Work  DISC_TYPE=DVD LABEL=evil/"), std::string::npos) << bytes;
}

TEST_F(Epson, AnImageGoneBeforeProduceGivesAnErrorAndNoOrder) {
  auto producer = MakeAs<TImageGoneEpson>();
  const std::string work = WorkCopy("");
  Run(producer, {});
  EXPECT_TRUE(FLog.Has(TLogLevel::Error, "Image File doesn't exists=" + FImage));
  EXPECT_FALSE(fs::exists(DeviceFolder()));
  EXPECT_FALSE(FLog.Has(TLogLevel::Information, "Job Succeeded"));
  EXPECT_FALSE(FLog.Has(TLogLevel::Error, "Job failed"));
  EXPECT_FALSE(producer->Terminated()) << "no stop mark on this path";
  // The run's Cleanup still deletes the work copies and leaves the book.
  EXPECT_FALSE(fs::exists(work + ".iso"));
  EXPECT_EQ(Workers(), std::vector<std::string>{"S1"});
}
