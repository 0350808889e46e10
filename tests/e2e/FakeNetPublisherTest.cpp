// The simulated job-file publisher software that the end-to-end runs stand
// on: it takes each job file, moves it on through its scenario, and refuses a
// job whose image or merge text is not what it needs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "ChildProcess.h"
#include "TestSupport.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using halvora::test::ReadFileBytes;
using halvora::test::WaitUntil;
using halvora::test::WriteFileBytes;

namespace {

struct TScenarioCase {
  const char* Name;
  const char* Scenario;
  bool ImageExists;
  int MergeValues;
  const char* FinalState;  // the one file of the job left at the end
  const char* Journal;     // the journal's line after the job's name
};

const TScenarioCase Cases[] = {
    {"Done", "done", true, 19, ".DON", " done ok 3"},
    {"Error", "error", true, 19, ".ERR", " error ok 3"},
    {"StallsInProcess", "stall", true, 19, ".INP", " stall - -"},
    {"IgnoreLeavesTheJobFile", "ignore", true, 19, ".NWP", " ignore - -"},
    {"AMissingImageFails", "done", false, 19, ".ERR", " done \"image missing\" 3"},
    {"AShortMergeTextFails", "done", true, 18, ".ERR", " done \"merge text not 19 values\" 3"},
};

void PrintTo(const TScenarioCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class FakeNetPublisher : public ::testing::TestWithParam<TScenarioCase> {};

std::string States(const fs::path& AFolder, const std::string& AJob) {
  return halvora::test::JobStates(AFolder, AJob, {".NWP", ".QRJ", ".INP", ".DON", ".ERR"});
}

}  // namespace

TEST_P(FakeNetPublisher, PlaysItsScenarioForEachJob) {
  const auto& c = GetParam();
  halvora::test::TTempFolder folder;
  const fs::path work = folder.Path() / "work";
  const std::string image = folder / "work/job1.iso";
  if (c.ImageExists) WriteFileBytes(image, "ISO");
  std::string merge;
  for (int i = 0; i < c.MergeValues; ++i) merge += "\"v\",";
  WriteFileBytes(work / "job1.txt", merge + "\r\n");
  const std::string journal = folder / "journal.txt";
  halvora::test::TChildProcess fake((halvora::test::BinFolder() / "fake-netpublisher").string(),
                                    {"--jobs", work.string(), "--scenario", c.Scenario, "--step-ms", "150",
                                     "--journal", journal, "--exit-after", "2"},
                                    folder / "fake.out");

  // A job still being written under its "." name is not taken.
  const std::string job = "Media = CDR\r\nFiletype = IMAGE\r\nfile = " + image + "\r\nlabel = " + folder /
                          "work/job1.lbl" + "\r\nmerge = " + folder / "work/job1.txt" + "\r\ncopies = 3\r\n";
  WriteFileBytes(work / ".job0.NWP", job);
  WriteFileBytes(work / "job1.NWP", job);

  std::string seen;
  ASSERT_TRUE(WaitUntil([&] {
    const std::string now = States(work, "job1");
    if (!now.empty() && !seen.ends_with(now)) seen += now;
    return now == c.FinalState && ReadFileBytes(journal).find("job1") != std::string::npos;
  }, 3s)) << States(work, "job1");
  std::this_thread::sleep_for(400ms);  // a job at its last state stays there

  EXPECT_EQ(States(work, "job1"), c.FinalState);
  EXPECT_EQ(ReadFileBytes(work / ("job1" + std::string(c.FinalState))), job) << "the job file itself moves on";
  if (std::string(c.Scenario) == "done" && c.ImageExists && c.MergeValues == 19) {
    EXPECT_TRUE(seen == ".NWP.QRJ.INP.DON" || seen == ".QRJ.INP.DON") << seen;
  }
  EXPECT_TRUE(fs::exists(work / ".job0.NWP"));
  EXPECT_EQ(ReadFileBytes(journal), "job1.NWP" + std::string(c.Journal) + "\n");

  fake.Signal(SIGTERM);
  const int status = fake.WaitForExit(3s);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FakeNetPublisher, ::testing::ValuesIn(Cases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });
