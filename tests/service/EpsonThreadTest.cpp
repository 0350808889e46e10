// The order-file disc producer, run for real on a clock that the order
// software of the test plays against: each sleep of the producer moves the
// clock on and then lets a script create or remove the files beside the
// order, so that twenty minutes pass in milliseconds and every run takes the
// same course.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EpsonThreadUnit.h"
#include "LockFileUnit.h"
#include "LogCapture.h"
#include "ScriptedClock.h"
#include "ServiceFolder.h"
#include "TestEnv.h"
#include "codepage/Codepage.h"

using namespace halvora;
namespace fs = std::filesystem;
using halvora::test::Minute;
using halvora::test::ReadFileBytes;
using halvora::test::TScriptedClock;
using halvora::test::TStep;
using halvora::test::TServiceFolder;
using halvora::test::WriteFileBytes;
using qtk::TLogLevel;

namespace {

const char* const BookRMF =
    "[MergeMetaData]\r\n"
    "dc:identifier=C12345\r\n"
    "dc:title=Röda rummet\r\n"
    "[DDP]\r\n"
    "mediaType=DVDR\r\n";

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

class Epson : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ProducerTypes().Find(EpsonProducerTypeId)) RegisterEpsonProducerType();
    FEnv.Set("HALVORA_DRIVE_ROOT", FFolder / "drives");
    WriteFileBytes(FFolder / "label.btw", "LABEL");
    Configure(FFolder / "Arbete på Lund");
  }

  void Configure(const std::string& AWorkFolder) {
    FWork = AWorkFolder;
    TJsonObject config = TJsonObject::parse(R"({"Sources": {"S1": {"Active": true, "Check Interval": 1}}})");
    config["Producers"]["E1"] = {{"Active", true}, {"Type", EpsonProducerTypeId}, {"Work Folder", AWorkFolder},
                                 {"Label File", FFolder / "label.btw"}};
    FFolder.WriteConfig(config);
  }

  // A locked DVD book in the books folder, and its job parameters as the
  // source hands them over.
  const qtk::TValueListClass& Book() {
    const auto book = FFolder.LockBook("Lund", BookRMF, 2, "DVDR", FParams);
    FLock = book.LockFileName;
    FImage = book.ISOFileName;
    return FParams;
  }

  // The producer E1, of class T, for the book.
  template <class T = TEpsonThread>
  std::shared_ptr<TProducerThread> Make() {
    std::shared_ptr<TProducerThread> producer = TProducerThread::Create<T>(nullptr, "E1", "S1", Book());
    FJob = OrderFolder() / producer->JobNo();
    return producer;
  }

  // Runs the producer to its end while the order software plays AScript,
  // with one action of its own: "take" renames the order to ".RDF", as the
  // order software does when it takes one.
  void Run(const std::shared_ptr<TProducerThread>& AProducer, std::vector<TStep> AScript) {
    FClock->Play(*AProducer, FJob.string(), ".JDF", std::move(AScript), [this](const std::string& AAction) {
      if (AAction == "take") fs::rename(Job(".JDF"), Job(".RDF"));
    });
    AProducer->StartThread();
    ASSERT_TRUE(AProducer->WaitFor(20000));
  }

  fs::path OrderFolder() const { return FFolder.Path() / "drives/c/EPSON/TDBridge/Orders"; }
  std::string Job(const std::string& AExt) const { return FJob.string() + AExt; }
  // The names in the order folder, sorted.
  std::vector<std::string> OrderFiles() const { return halvora::test::FolderNames(OrderFolder()); }
  std::vector<std::string> Names(std::vector<std::string> AExts) const {
    for (auto& ext : AExts) ext = FJob.filename().string() + ext;
    std::sort(AExts.begin(), AExts.end());
    return AExts;
  }
  std::vector<std::string> Workers() const { return halvora::test::WorkerIds(FLock); }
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
  int64_t Elapsed() { return FClock->Elapsed(); }

  TServiceFolder FFolder;
  std::shared_ptr<TScriptedClock> FClock = std::make_shared<TScriptedClock>();
  qtk::TScopedClock FScopedClock{FClock};
  halvora::test::TScopedEnv FEnv;
  halvora::test::TScopedLogCapture FCapture;
  halvora::test::TCaptureLogTarget& FLog = FCapture.Target();
  qtk::TValueListClass FParams;
  std::string FWork, FLock, FImage;
  fs::path FJob;
};

}  // namespace

TEST_F(Epson, IsRegisteredUnderItsTypeExactly) {
  EXPECT_TRUE(std::dynamic_pointer_cast<TEpsonThread>(ProducerTypes().Find(EpsonProducerTypeId)(
      nullptr, "E1", "S1", Book())));
  EXPECT_FALSE(ProducerTypes().Find("{4764d6c0-75d6-43bd-b231-04f64d49eba7}"));
  EXPECT_FALSE(ProducerTypes().Find("4764D6C0-75D6-43BD-B231-04F64D49EBA7"));
}

TEST_F(Epson, WritesASixLineAnsiOrderForACdIntoAnOrderFolderItCreates) {
  auto producer = Make();
  ASSERT_FALSE(fs::exists(OrderFolder()));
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
  const std::string work = FWork + "/" + producer->JobNo();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            (std::vector<std::string>{"PUBLISHER=Publisher 0", "DISC_TYPE=CD", "IMAGE=" + work + ".iso",
                                      "LABEL=" + work + ".btw", "REPLACE_FIELD=" + Job(".JDF")}));
  // Only the order itself: no temporary name left beside it.
  EXPECT_EQ(OrderFiles(), Names({".JDF"}));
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

namespace {

struct TOrderCase {
  const char* Name;
  std::vector<TStep> Script;
  bool Succeeds;
  bool Queued;                    // "PTBurnJob have been queued" logged (once)
  bool Processed;                 // "PTBurnJob are being processed" logged (once)
  int TimedOut;                   // how often "Job timed out" is logged
  std::vector<std::string> Left;  // the order's files in the order folder at the end
  int64_t EndsAt;                 // when the job ends after the order was written
};

// The first look is 1500 ms after the order was written, then every 500 ms;
// the time-out counts from 1000 ms after the order was written.
const TOrderCase OrderCases[] = {
    {"Succeeds", {{2000, "take"}, {3000, "-.RDF"}, {3000, "+.DON"}}, true, true, true, 0, {}, 3000},
    {"DoneAtTheFirstLook", {{500, "-.JDF"}, {500, "+.DON"}}, true, false, false, 0, {}, 1500},
    {"ErrorAndDoneTogetherSucceed", {{2000, "-.JDF"}, {2000, "+.ERR"}, {2000, "+.DON"}},
     true, true, false, 0, {".ERR"}, 2000},
    {"ErrorFails", {{2000, "take"}, {2500, "-.RDF"}, {2500, "+.ERR"}}, false, true, true, 0, {".ERR"}, 2500},
    {"ProcessingAt19MinutesTimesOutAt20", {{1000 + 19 * Minute, "take"}}, false, true, true, 1, {".ERR"},
     1000 + 20 * Minute},
    {"SummerTimeEndingDoesNotTimeOut", {{2000, "take"}, {2500, "wall+1h"}, {10 * Minute, "-.RDF"},
                                        {10 * Minute, "+.DON"}}, true, true, true, 0, {}, 10 * Minute},
    {"NoTimeOutBeforeProcessing", {{150 * Minute, "stop"}}, false, true, false, 0, {".JDF"}, 150 * Minute},
    {"StoppedWhileDoneFailsAndKeepsDone", {{2000, "take"}, {3000, "-.RDF"}, {3000, "+.DON"}, {3000, "stop"}},
     false, true, true, 0, {".DON"}, 3000},
};

void PrintTo(const TOrderCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class EpsonOrder : public Epson, public ::testing::WithParamInterface<TOrderCase> {};

}  // namespace

TEST_P(EpsonOrder, FollowsTheFilesBesideTheOrderToTheEnd) {
  const auto& c = GetParam();
  auto producer = Make();
  const std::string work = FWork + "/" + producer->JobNo();
  Run(producer, c.Script);

  EXPECT_EQ(OrderFiles(), Names(c.Left));
  EXPECT_EQ(Elapsed(), c.EndsAt);
  const std::string order = Job(".JDF");
  EXPECT_EQ(FLog.Count(TLogLevel::Information, "PTBurnJob have been queued=" + order), c.Queued ? 1 : 0);
  EXPECT_EQ(FLog.Count(TLogLevel::Information, "PTBurnJob are being processed=" + order), c.Processed ? 1 : 0);
  EXPECT_EQ(FLog.Count(TLogLevel::Error, "Job timed out=" + order), c.TimedOut);
  EXPECT_EQ(FLog.Has(TLogLevel::Information, "Job Succeeded"), c.Succeeds);
  EXPECT_EQ(FLog.Has(TLogLevel::Error, "Job failed"), !c.Succeeds);
  // Only a success lets the book go. A failure keeps it, with the
  // producer's entry, and the work copies go; a stop leaves the job, work
  // copies and all, to the next start.
  const bool stopped = std::any_of(c.Script.begin(), c.Script.end(), [](const TStep& AStep) {
    return AStep.Action == "stop";
  });
  EXPECT_EQ(fs::exists(work + ".iso"), stopped);
  EXPECT_EQ(fs::exists(work + ".btw"), stopped);
  EXPECT_EQ(Workers(), (c.Succeeds ? std::vector<std::string>{"S1"} : std::vector<std::string>{"S1", "E1"}));
  const TLockFileRecord record = ReadLockFile(FLock);
  const TJobRecord* job = record.Job("E1");
  ASSERT_TRUE(job);
  EXPECT_EQ(JobStepName(job->Step), c.Succeeds || stopped ? "submitted" : "ended");
  EXPECT_EQ(FLog.Has(TLogLevel::Error, "it is not produced again until an operator takes it up"),
            !c.Succeeds && !stopped);
  EXPECT_TRUE(producer->Terminated());
}

INSTANTIATE_TEST_SUITE_P(Scripts, EpsonOrder, ::testing::ValuesIn(OrderCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(Epson, ATimeOutThatCannotMoveTheFileTriesAgainEveryPass) {
  // ".RDF" gone before the twenty minutes: nothing to move, so every pass
  // logs again until the order software writes an end file.
  auto producer = Make();
  Run(producer, {{2000, "take"}, {3000, "-.RDF"}, {2000 + 20 * Minute, "+.ERR"}});
  EXPECT_EQ(FLog.Count(TLogLevel::Error, "Job timed out=" + Job(".JDF")), 3);
  EXPECT_EQ(OrderFiles(), Names({".ERR"}));
  EXPECT_TRUE(FLog.Has(TLogLevel::Error, "Job failed"));
}

TEST_F(Epson, AnImageGoneBeforeProduceGivesAnErrorAndNoOrder) {
  auto producer = Make<TImageGoneEpson>();
  const std::string work = FWork + "/" + producer->JobNo();
  Run(producer, {});
  EXPECT_TRUE(FLog.Has(TLogLevel::Error, "Image File doesn't exists=" + FImage));
  EXPECT_FALSE(fs::exists(OrderFolder()));
  EXPECT_FALSE(FLog.Has(TLogLevel::Information, "Job Succeeded"));
  EXPECT_FALSE(FLog.Has(TLogLevel::Error, "Job failed"));
  EXPECT_FALSE(producer->Terminated()) << "no stop mark on this path";
  // The run's Cleanup still deletes the work copies and leaves the book.
  EXPECT_FALSE(fs::exists(work + ".iso"));
  EXPECT_EQ(Workers(), std::vector<std::string>{"S1"});
}

TEST_F(Epson, AnOrderFolderThatCannotBeMadeEndsTheJobWithoutAHook) {
  WriteFileBytes(FFolder.Path() / "drives/c/EPSON/TDBridge", "a file in the way");
  auto producer = Make();
  Run(producer, {});
  EXPECT_TRUE(FLog.Has(TLogLevel::Exception, "Produce"));
  EXPECT_FALSE(FLog.Has(TLogLevel::Information, "Job Succeeded"));
  EXPECT_FALSE(FLog.Has(TLogLevel::Error, "Job failed"));
  // Kept, and tried again at the source's next cycle: the software never had it.
  EXPECT_EQ(Workers(), (std::vector<std::string>{"S1", "E1"}));
  EXPECT_EQ(JobStepName(ReadLockFile(FLock).Job("E1")->Step), "waiting");
  EXPECT_TRUE(FLog.Has(TLogLevel::Error, "did not reach its device"));
}
