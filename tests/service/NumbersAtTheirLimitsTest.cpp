// Every number that the service reads from halvora.conf or from a book's RMF
// file, tried at the ends of what a number can be: 64 bits and beyond, NaN
// and infinity (which JSON holds only as text), and text that is no number.
// Each reads as a value of its range, or as its default, is logged as read,
// and never ends the program.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "BookProducersUnit.h"
#include "BookUnit.h"
#include "HalvoraDataModuleUnit.h"
#include "HalvoraThreadUnit.h"
#include "LogCapture.h"
#include "QTK.Exception.h"
#include "QTK.ValueListClass.h"
#include "ServiceFolder.h"

using namespace halvora;
using halvora::test::TScopedLogCapture;
using halvora::test::TServiceFolder;
using halvora::test::WriteFileBytes;
using qtk::TLogLevel;

namespace {

class TTestThread : public THalvoraThread {
 public:
  using THalvoraThread::THalvoraThread;
};

// A value as the JSON text of halvora.conf writes it, and as the text of an
// RMF entry.
struct TExtreme {
  const char* Json;
  const char* Text;
};

const TExtreme Extremes[] = {
    {"9223372036854775808", "9223372036854775808"},     // 2^63
    {"-9223372036854775808", "-9223372036854775808"},   // -2^63
    {"18446744073709551616", "18446744073709551616"},   // 2^64
    {"1e19", "1e19"},
    {"-1e19", "-1e19"},
    {R"("NaN")", "NaN"},
    {R"("inf")", "inf"},
    {R"("-Infinity")", "-Infinity"},
    {R"("9223372036854775808")", "+9223372036854775808"},
    {R"("-9223372036854775808")", "-99999999999999999999"},
    {R"("1e19")", "0x7FFFFFFF"},
    {R"("ett")", "ett"},
};

}  // namespace

// "Check Interval" and "Startup Delay" of a source, the numbers of
// halvora.conf. A number in seconds beyond the interval's range is clamped
// with a warning; the delay, logged only, is taken in 32-bit arithmetic.
TEST(NumbersAtTheirLimits, EveryNumericSettingOfTheConfiguration) {
  TServiceFolder folder;
  TScopedLogCapture capture;
  const struct {
    const char* Json;
    int32_t Delay;
    uint32_t Interval;
    const char* Warning;  // the interval's, when it is clamped
  } cases[] = {
      {Extremes[0].Json, -1000, 2147483000, "Check Interval 9223372036854775807 ligger utanför 1 till 2147483 sekunder, använder 2147483"},
      {Extremes[1].Json, 0, 1000, "Check Interval -9223372036854775808 ligger utanför 1 till 2147483 sekunder, använder 1"},
      {Extremes[2].Json, -1000, 2147483000, "Check Interval 9223372036854775807 ligger utanför 1 till 2147483 sekunder, använder 2147483"},
      {Extremes[3].Json, -1000, 2147483000, "Check Interval 9223372036854775807 ligger utanför 1 till 2147483 sekunder, använder 2147483"},
      {Extremes[4].Json, 0, 1000, "Check Interval -9223372036854775808 ligger utanför 1 till 2147483 sekunder, använder 1"},
      {Extremes[5].Json, 0, 30000, nullptr},
      {Extremes[6].Json, 0, 30000, nullptr},
      {Extremes[7].Json, 0, 30000, nullptr},
      {Extremes[8].Json, 0, 30000, nullptr},
      {Extremes[9].Json, 0, 1000, "Check Interval -9223372036854775808 ligger utanför 1 till 2147483 sekunder, använder 1"},
      {Extremes[10].Json, 0, 30000, nullptr},
      {Extremes[11].Json, 0, 30000, nullptr},
  };
  static_assert(std::size(cases) == std::size(Extremes));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Json);
    capture.Target().Clear();
    const std::string value = c.Json;
    folder.WriteConfig(TJsonObject::parse(R"({"Sources": {"S1": {"Active": )" + value + R"(, "Startup Delay": )" +
                                          value + R"(, "Check Interval": )" + value + "}}}"));
    auto thread = THalvoraThread::Create<TTestThread>(nullptr, "S1");
    EXPECT_EQ(thread->StartupDelay(), c.Delay);
    EXPECT_EQ(thread->IntervalMilliSecs(), c.Interval);
    EXPECT_EQ(capture.Target().Count(TLogLevel::Information, "Startup Delay = " + std::to_string(c.Delay)), 1);
    EXPECT_EQ(capture.Target().Count(TLogLevel::Information, "Check Interval = " + std::to_string(c.Interval)), 1);
    std::vector<std::string> warnings;
    for (const auto& line : capture.Target().Lines())
      if (line.Level == TLogLevel::Warning) warnings.push_back(line.PayLoad);
    EXPECT_EQ(warnings, c.Warning ? std::vector<std::string>{c.Warning} : std::vector<std::string>{});
  }

  // A number beyond what a JSON reader holds makes the file one that cannot
  // be read, as any other text that is no JSON.
  folder.WriteConfigText(R"({"Sources": {"S1": {"Check Interval": 1e400}}})");
  EXPECT_THROW(THalvoraThread::Create<TTestThread>(nullptr, "S1"), qtk::Exception);
}

// "copies", "ncc:totalTime" and "dc:date", the numbers of an RMF file: a
// number of copies beyond 32 bits is the nearest one that 32 bits hold, so
// that no producer takes it for a job; anything that is no whole number is
// one copy; a time or date that is none reads as 0.
TEST(NumbersAtTheirLimits, EveryNumberOfAnRMFFile) {
  TServiceFolder folder;
  const std::string base = folder / "KVBBooks/Book";
  const std::string copies[] = {"2147483647", "-2147483648", "2147483647", "1", "1",           "1",
                                "1",          "1",           "2147483647", "-2147483648", "1", "1"};
  static_assert(std::size(copies) == std::size(Extremes));
  for (size_t i = 0; i < std::size(Extremes); ++i) {
    const std::string text = Extremes[i].Text;
    SCOPED_TRACE(text);
    WriteFileBytes(base + ".rmf", "[MergeMetaData]\r\ndc:identifier=C1\r\nncc:totalTime=" + text +
                                      "\r\ndc:date=" + text + "\r\n[DDP]\r\ncopies=" + text + "\r\n");
    const qtk::TValueListClass params(JobParameters(*TBook::AtPath(base + ".rmf")));
    EXPECT_EQ(params.GetValueAsString("Copies"), copies[i]);
    for (const std::string& time : {text, text + ":00", text + ":00:00", "00:" + text + ":00", "1:00:" + text})
      EXPECT_EQ(TotalTimeToSeconds(time), 0) << time;
    for (const std::string& date : {text, text + "-01-01", "2024-" + text + "-01", "2024-01-" + text})
      EXPECT_EQ(RMFDateToDateTime(date), 0.0) << date;
  }
}
