// The road of one book through the real HalvoraService with one order-file
// disc producer and the simulated order software watching the order folder:
// a book is delivered, and the test looks at what the service leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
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

// A DVD book, which the producer orders as a CD all the same.
const halvora::test::TBookRMF EpsonBook = halvora::test::TBookRMF("D777").MediaType("DVDR");

// The installation with one order-file producer, its work folder in work/
// and its label template in label.lbl.
class EpsonRun : public halvora::test::TServiceRun {
 protected:
  // The order software takes an order AStepMilliSecs after it appears and
  // moves it on as often; 2000 ms lets the producer see it queued first.
  void Start(const std::string& AScenario, int AStepMilliSecs = 2000) {
    WriteFileBytes(FRoot / "label.lbl", "LABEL TEMPLATE");
    StartDeviceSoftware("fake-tdbridge", {"--orders", FOrders.string(), "--scenario", AScenario, "--step-ms",
                                          std::to_string(AStepMilliSecs)});
    StartService(ConfigText(R"({"Epson": {"Active": true, "Type": "{4764D6C0-75D6-43BD-B231-04F64D49EBA7}",
                            "Work Folder": ")" + FWork.string() + R"(", "Label File": ")" +
                            (FRoot / "label.lbl").string() + R"("}})"));
  }

  void Deliver() { TServiceRun::Deliver("D777.iso", "ISO IMAGE OF THE BOOK", "D777.rmf", EpsonBook); }

  // The job numbers of the orders in the order folder, whatever state they
  // are in.
  std::vector<std::string> Jobs() const {
    std::vector<std::string> jobs;
    for (const auto& name : Names(FOrders))
      if (name.size() > 4 && name[0] != '.') jobs.push_back(name.substr(0, name.size() - 4));
    return jobs;
  }

  const fs::path FOrders = FRoot / "drives/c/EPSON/TDBridge/Orders";
};

}  // namespace

TEST_F(EpsonRun, ABookIsOrderedProducedRecordedAndCleared) {
  Start("done");
  Deliver();

  std::string base;
  ASSERT_TRUE(WaitUntil([&] { return !(base = GuidBase()).empty(); }, 10s)) << ::testing::PrintToString(Books());
  std::vector<std::string> workers;
  ASSERT_TRUE(WaitUntil([&] { return (workers = Workers(base)) == std::vector<std::string>{"Epson"}; }, 5s))
      << ::testing::PrintToString(workers) << ::testing::PrintToString(Books());

  ASSERT_TRUE(WaitUntil([&] { return Logged("Clearing complete job"); }, 15s)) << Log();
  EXPECT_TRUE(WaitUntil([&] { return Books().empty(); }, 3s)) << ::testing::PrintToString(Books());

  // The order software took one order, checked it and found the image's
  // work copy; the ".DON" it left is gone again.
  const std::string journal = ReadFileBytes(FRoot / "journal");
  const size_t taken = journal.find(".JDF done ok ");
  ASSERT_NE(taken, std::string::npos) << journal;
  const std::string job = journal.substr(0, taken);
  EXPECT_NE(journal.find(" " + (FWork / (job + ".iso")).string() + "\n"), std::string::npos) << journal;
  // The producer deletes them once the lock file has the job's end, while
  // the source may clear the book already.
  EXPECT_TRUE(WaitUntil([&] { return Names(FOrders).empty() && Names(FWork).empty(); }, 5s))
      << ::testing::PrintToString(Names(FOrders)) << ::testing::PrintToString(Names(FWork));

  const std::string log = Log();
  for (const std::string& line : {"PTBurnJob have been queued=" + (FOrders / (job + ".JDF")).string(),
                                 "PTBurnJob are being processed=" + (FOrders / (job + ".JDF")).string(),
                                 std::string("Job Succeeded")})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("Job failed"), std::string::npos);
  Stop();

  EXPECT_EQ(Rows("productions", {"id", "copies"}), std::vector<std::string>{"D777|1"});
}

TEST_F(EpsonRun, AFailedJobIsNotRepeatedAndKeepsTheBook) {
  Start("error", 700);
  Deliver();
  ASSERT_TRUE(WaitUntil([&] { return Logged("it is not produced again until an operator takes it up"); }, 10s))
      << Log();
  const std::string base = GuidBase();
  WaitForSourceCycle();  // a cycle more: the book stays, nothing new comes
  EXPECT_EQ(Books(), (std::vector<std::string>{base + ".iso", base + ".processing", base + ".rmf"}));
  EXPECT_EQ(Workers(base), std::vector<std::string>{"Epson"});
  const std::vector<std::string> jobs = Jobs();
  ASSERT_EQ(jobs.size(), 1u) << ::testing::PrintToString(Names(FOrders));
  EXPECT_EQ(Names(FOrders), std::vector<std::string>{jobs[0] + ".ERR"});
  EXPECT_EQ(Names(FWork), std::vector<std::string>{});
  EXPECT_FALSE(Logged("Job Succeeded"));
  Stop();
}

TEST_F(EpsonRun, AStopDuringAJobLeavesTheBookTheOrderAndTheWorkCopiesToTheNextStart) {
  Start("stall", 700);
  Deliver();
  ASSERT_TRUE(WaitUntil([&] { return Logged("PTBurnJob are being processed"); }, 10s)) << Log();
  const std::string base = GuidBase();
  ASSERT_FALSE(base.empty());
  Stop();

  EXPECT_TRUE(Logged("Job failed"));
  EXPECT_FALSE(Logged("Job Succeeded"));
  EXPECT_TRUE(Logged("the next start takes the job up again"));
  EXPECT_EQ(Books(), (std::vector<std::string>{base + ".iso", base + ".processing", base + ".rmf"}));
  EXPECT_EQ(Workers(base), std::vector<std::string>{"Epson"});

  // The order, taken and still being produced: six lines in Windows-1252
  // with CR LF, a CD for the DVD book, naming the work copies and itself.
  const std::vector<std::string> jobs = Jobs();
  ASSERT_EQ(jobs.size(), 1u) << ::testing::PrintToString(Names(FOrders));
  const std::string job = jobs[0];
  EXPECT_EQ(Names(FOrders), std::vector<std::string>{job + ".RDF"});
  EXPECT_EQ(Names(FWork), (std::vector<std::string>{job + ".iso", job + ".lbl"}));
  const std::string order = ReadFileBytes(FOrders / (job + ".RDF"));
  EXPECT_EQ(std::count(order.begin(), order.end(), '\n'), 6) << order;
  EXPECT_EQ(order.rfind("JOB_ID=", 0), 0u) << order;
  for (const std::string& line :
       {std::string("\r\nPUBLISHER=Publisher 0\r\nDISC_TYPE=CD\r\n"),
        "\r\nIMAGE=" + (FWork / (job + ".iso")).string() + "\r\n",
        "\r\nLABEL=" + (FWork / (job + ".lbl")).string() + "\r\n",
        "\r\nREPLACE_FIELD=" + (FOrders / (job + ".JDF")).string() + "\r\n"})
    EXPECT_NE(order.find(line), std::string::npos) << line << "\n" << order;
}
