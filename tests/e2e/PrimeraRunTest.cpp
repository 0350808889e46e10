// The road of one book through the real HalvoraService, run as systemd runs
// it: a copy of the program with its halvora.conf in a temporary folder, one
// books-folder source that looks every second, one disc-publisher producer,
// and the simulated job software watching the job folder. A book is
// delivered, and the test looks at what the service leaves behind.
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

const halvora::test::TBookRMF PrimeraBook = halvora::test::TBookRMF("C12345")
                                            .Meta("dc:creator", "Strindberg, August")
                                            .Meta("ncc:narrator", "Åsa Öberg")
                                            .Meta("ncc:setInfo", "2 of 3")
                                            .Meta("dc:description", "Stockholm på 1870-talet")
                                            .Copies(2)
                                            .MediaType("CDR");

// The installation with one disc-publisher producer, its work folder in
// work/ and its label template in label.std.
class PrimeraRun : public halvora::test::TServiceRun {
 protected:
  void Start(const std::string& AScenario) {
    WriteFileBytes(FRoot / "label.std", "LABEL TEMPLATE");
    // Each state stays longer than the producer's 500 ms between looks, so
    // that it logs every one.
    StartJobSoftware(AScenario, 700);
    StartService(ConfigText(R"({"Primera": {"Active": true, "Type": "{33F6D750-AF51-4126-A5AB-F17EF52ECB15}",
                            "Work Folder": ")" + FWork.string() + R"(", "Label File": ")" +
                            (FRoot / "label.std").string() + R"("}})"));
  }

  // The image under its own name with a suffix.
  void Deliver() { TServiceRun::Deliver("C12345_del2.iso", "ISO IMAGE OF THE BOOK", "C12345.rmf", PrimeraBook); }

  // The job numbers of the requests in the job folder.
  std::vector<std::string> Requests() const {
    std::vector<std::string> jobs;
    for (const auto& name : Names(FJobs))
      if (name.ends_with(".JRQ")) jobs.push_back(name.substr(0, name.size() - 4));
    return jobs;
  }
};

}  // namespace

TEST_F(PrimeraRun, ABookIsLockedRenamedProducedRecordedAndCleared) {
  Start("done");
  Deliver();

  // Handed over: a GUID name for all three files, the image's suffix gone,
  // and the producer in the lock file in place of the source.
  std::string base;
  ASSERT_TRUE(WaitUntil([&] { return !(base = GuidBase()).empty(); }, 10s)) << ::testing::PrintToString(Books());
  std::vector<std::string> workers;
  ASSERT_TRUE(WaitUntil([&] { return (workers = Workers(base)) == std::vector<std::string>{"Primera"}; }, 5s))
      << ::testing::PrintToString(workers) << ::testing::PrintToString(Books());
  EXPECT_EQ(Books(), (std::vector<std::string>{base + ".iso", base + ".processing", base + ".rmf"}));
  EXPECT_EQ(ReadFileBytes(FBooks / (base + ".iso")), "ISO IMAGE OF THE BOOK");

  // Done, then cleared at the next cycle.
  ASSERT_TRUE(WaitUntil([&] { return Logged("PTBurnJob are beeing processed"); }, 10s)) << Log();
  ReleaseJobs();
  ASSERT_TRUE(WaitUntil([&] { return Logged("Clearing complete job"); }, 10s)) << Log();
  EXPECT_TRUE(WaitUntil([&] { return Books().empty(); }, 3s)) << ::testing::PrintToString(Books());

  // The request: kept, in Windows-1252 with CR LF; its status files gone
  // with ".DON".
  const std::vector<std::string> jobs = Requests();
  ASSERT_EQ(jobs.size(), 1u) << ::testing::PrintToString(Names(FJobs));
  const std::string job = jobs.front();
  // Its status files go once the lock file has the job's end, while the
  // source may clear the book already.
  EXPECT_TRUE(WaitUntil([&] { return Names(FJobs) == std::vector<std::string>{job + ".JRQ"}; }, 5s))
      << ::testing::PrintToString(Names(FJobs));
  const std::string request = ReadFileBytes(FJobs / (job + ".JRQ"));
  size_t lines = 0;
  for (size_t at = request.find("\r\n"); at != std::string::npos; at = request.find("\r\n", at + 2)) ++lines;
  EXPECT_EQ(lines, 28u) << request;
  EXPECT_EQ(std::count(request.begin(), request.end(), '\n'), 28);
  for (const std::string line :
       {"\r\nClientId=HalVora\r\n", "\r\nCopies=2\r\n", "\r\nMergeField=C12345\r\n",
        "\r\nMergeField=R\xF6" "da rummet\r\n", "\r\nMergeField=2 av 3\r\n", "\r\nMergeField=\xC5sa \xD6" "berg\r\n",
        "\r\nMergeField=Stockholm p\xE5 1870-talet\r\n", "\r\nMergeField=Malm\xF6 stadsbibliotek\r\n",
        "\r\nMergeField=Talbok\r\n", "\r\nMergeField=\r\nMergeField=Malm"})
    EXPECT_NE(request.find(line), std::string::npos) << line << "\n" << request;
  EXPECT_NE(request.find("\r\nImageFile=" + (FWork / (job + ".iso")).string() + "\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nPrintLabel=" + (FWork / (job + ".std")).string() + "\r\n"), std::string::npos);
  EXPECT_NE(request.find("\r\nMergeField=" + (FBooks / (base + ".rmf")).string() + "\r\n"), std::string::npos);
  // The job software found the image's work copy and could read it.
  EXPECT_NE(ReadFileBytes(FRoot / "journal").find(job + ".JRQ done ok " + (FWork / (job + ".iso")).string()),
            std::string::npos)
      << ReadFileBytes(FRoot / "journal");
  // The work copies are gone.
  EXPECT_TRUE(WaitUntil([&] { return Names(FWork).empty(); }, 5s)) << ::testing::PrintToString(Names(FWork));

  const std::string log = Log();
  for (const char* line : {"PTBurnJob have been queued=", "PTBurnJob are beeing processed=", "Job Succeeded"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  EXPECT_EQ(log.find("Job failed"), std::string::npos);
  Stop();

  // One production: the identifier, the copies, not from the library, and
  // no branch for a book straight in the books folder.
  EXPECT_EQ(Rows("productions", {"id", "copies", "fromLibrary", "folder"}), std::vector<std::string>{"C12345|2|0|"});
}

TEST_F(PrimeraRun, AFailedJobKeepsTheBookAndIsNotRepeatedNotEvenAfterARestart) {
  Start("error");
  ReleaseJobs();
  Deliver();
  ASSERT_TRUE(WaitUntil([&] { return Logged("it is not produced again until an operator takes it up"); }, 10s))
      << Log();
  const std::string base = GuidBase();
  ASSERT_FALSE(base.empty()) << ::testing::PrintToString(Books());
  WaitForSourceCycle();  // a cycle more: the book stays, nothing new comes
  const auto kept = [&] {
    EXPECT_EQ(Books(), (std::vector<std::string>{base + ".iso", base + ".processing", base + ".rmf"}));
    EXPECT_EQ(Workers(base), std::vector<std::string>{"Primera"});
    const std::vector<std::string> jobs = Requests();
    ASSERT_EQ(jobs.size(), 1u) << ::testing::PrintToString(Names(FJobs));
    EXPECT_EQ(Names(FJobs), (std::vector<std::string>{jobs[0] + ".ERR", jobs[0] + ".JRQ"}));
    EXPECT_EQ(Names(FWork), std::vector<std::string>{});
  };
  kept();
  EXPECT_EQ(LoggedCount("Job failed"), 1u);
  EXPECT_FALSE(Logged("Job Succeeded"));
  Stop();

  // A restart says so, and leaves it for an operator.
  StartService(ReadFileBytes(FService / "halvora.conf"));
  ASSERT_TRUE(WaitUntil([&] { return Logged("stays in the books folder for an operator: Primera: job "); }, 10s))
      << Log();
  WaitForSourceCycle();
  kept();
  EXPECT_EQ(LoggedCount("Job failed"), 1u);
  Stop();
}

TEST_F(PrimeraRun, AStopDuringAJobLeavesItToTheNextStartWhichFollowsItToItsEnd) {
  Start("done");
  Deliver();
  ASSERT_TRUE(WaitUntil([&] { return Logged("PTBurnJob are beeing processed"); }, 10s)) << Log();
  const std::string base = GuidBase();
  ASSERT_FALSE(base.empty());
  Stop();

  EXPECT_TRUE(Logged("the next start takes the job up again"));
  EXPECT_FALSE(Logged("Job Succeeded"));
  // The book, the producer's entry and the job's files stay, work copies and
  // all: the job software may be burning it still.
  EXPECT_EQ(Books(), (std::vector<std::string>{base + ".iso", base + ".processing", base + ".rmf"}));
  EXPECT_EQ(Workers(base), std::vector<std::string>{"Primera"});
  const std::vector<std::string> jobs = Requests();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(Names(FJobs), (std::vector<std::string>{jobs[0] + ".INP", jobs[0] + ".JRQ"}));
  EXPECT_EQ(Names(FWork), (std::vector<std::string>{jobs[0] + ".iso", jobs[0] + ".std"}));

  // The job ends while the service is down; the next start counts it done.
  ReleaseJobs();
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(FJobs / (jobs[0] + ".DON")); }, 10s)) << Names(FJobs).size();
  StartService(ReadFileBytes(FService / "halvora.conf"));
  ASSERT_TRUE(WaitUntil([&] { return Books().empty(); }, 20s)) << ::testing::PrintToString(Books()) << Log();
  EXPECT_TRUE(Logged("ended while the service was down and counts as done, without a second burn")) << Log();
  EXPECT_EQ(Requests(), jobs);
  EXPECT_EQ(Rows("productions", {"id"}), std::vector<std::string>{"C12345"});
  Stop();
}
