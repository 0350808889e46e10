// The simulated job software that the end-to-end runs stand on: for each
// request it plays its scenario and leaves the status files beside it, and it
// refuses a request whose image it cannot read.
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

// One row per parameterised run; LineEnd is used between every field of the request, and Check is
// the text expected after "job1.JRQ <scenario>" in the journal.
struct TScenarioCase {
  const char* Name;
  const char* Scenario;
  bool ImageExists;
  const char* LineEnd;
  const char* FinalState;  // the one status file left at the end, or ""
  const char* Check;       // the journal's verdict on the request
};

// Only "stall" leaves ".INP" and only "ignore" leaves no status file at all, so its FinalState is
// "". The two failing rows still run the "done" scenario and end at ".ERR", with the quoted reason
// as their journal verdict.
const TScenarioCase Cases[] = {
    {"Done", "done", true, "\r\n", ".DON", " ok "},
    {"Error", "error", true, "\r\n", ".ERR", " ok "},
    {"StallsAtInProcess", "stall", true, "\r\n", ".INP", " - "},
    {"Ignore", "ignore", true, "\r\n", "", " - "},
    {"MissingImageFails", "done", false, "\r\n", ".ERR", " \"ImageFile missing\""},
    {"BareLineFeedsFail", "done", true, "\n", ".ERR", " \"no CR LF at the end\""},
};

// Makes gtest print a case by its Name rather than as raw struct bytes.
void PrintTo(const TScenarioCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class FakePTBurn : public ::testing::TestWithParam<TScenarioCase> {};

// Every comparison in this file expects either "" or a single four-character suffix from this
// list.
std::string States(const fs::path& AFolder, const std::string& AJob) {
  return halvora::test::JobStates(AFolder, AJob, {".QRJ", ".INP", ".DON", ".ERR"});
}

}  // namespace

TEST_P(FakePTBurn, PlaysItsScenarioForEachRequest) {
  const auto& c = GetParam();
  halvora::test::TTempFolder folder;
  const fs::path jobs = folder.Path() / "PTBurnJobs";
  const std::string image = folder / "work/job1.iso";
  if (c.ImageExists) WriteFileBytes(image, "ISO");
  const std::string journal = folder / "journal.txt";
  // "--exit-after 2" counts job1 and job2, the two requests the test expects to be taken; the
  // fake's output goes to fake.out.
  halvora::test::TChildProcess fake((halvora::test::BinFolder() / "fake-ptburn").string(),
                                    {"--jobs", jobs.string(), "--scenario", c.Scenario, "--step-ms", "150",
                                     "--journal", journal, "--exit-after", "2"},
                                    folder / "fake.out");
  // The fake creates the jobs folder itself, so requests are written only once it exists.
  ASSERT_TRUE(WaitUntil([&] { return fs::is_directory(jobs); }, 5s));

  // A request still being written under its "." name is not taken.
  const std::string eol = c.LineEnd;
  // The case's line ending is used throughout, so BareLineFeedsFail has no "\r\n" anywhere in the
  // request.
  const std::string request = "JobID=1-0000ABCD" + eol + "ImageFile=" + image + eol + "Copies=1" + eol;
  WriteFileBytes(jobs / ".job0.JRQ", request);
  WriteFileBytes(jobs / "job1.JRQ", request);

  // Each distinct state is recorded once, in the order it was first polled; short-lived states can
  // be missed between polls.
  std::string seenStates;
  ASSERT_TRUE(WaitUntil([&] {
    const std::string now = States(jobs, "job1");
    if (!now.empty() && seenStates.find(now) == std::string::npos) seenStates += now;
    // The journal line is awaited too, so the verdict checks below never race its writing.
    return now == c.FinalState && ReadFileBytes(journal).find("job1") != std::string::npos;
  }, 3s)) << States(jobs, "job1");
  // A job at its last state stays there, also while the next one is played
  // to its own end.
  WriteFileBytes(jobs / "job2.JRQ", request);
  // While job2 is played, job1 must not move; this is checked once job2 is done.
  ASSERT_TRUE(WaitUntil([&] {
    return States(jobs, "job2") == c.FinalState && ReadFileBytes(journal).find("job2") != std::string::npos;
  }, 3s)) << States(jobs, "job2");

  EXPECT_EQ(States(jobs, "job1"), c.FinalState);
  // Taking a request leaves its .JRQ file in place.
  EXPECT_TRUE(fs::exists(jobs / "job1.JRQ"));
  EXPECT_EQ(States(jobs, ".job0"), "");
  // Only the ".DON" path is checked for ".QRJ", because the other scenarios may pass it too
  // quickly to be seen.
  if (std::string(c.FinalState) == ".DON") {
    EXPECT_NE(seenStates.find(".QRJ"), std::string::npos) << seenStates;
  }
  const std::string lines = ReadFileBytes(journal);
  EXPECT_NE(lines.find("job1.JRQ " + std::string(c.Scenario) + c.Check), std::string::npos) << lines;
  EXPECT_EQ(lines.find(".job0"), std::string::npos) << lines;

  // The fake must end with status 0 on SIGTERM.
  fake.Signal(SIGTERM);
  const int status = fake.WaitForExit(3s);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// With "done,stall", the held job, which is taken first, gets "done" and the stalls job gets
// "stall".
TEST(FakePTBurnRelease, AJobEndsOnlyOnceTheReleaseFileExists) {
  halvora::test::TTempFolder folder;
  const fs::path jobs = folder.Path() / "PTBurnJobs";
  const std::string image = folder / "a.iso";
  WriteFileBytes(image, "ISO");
  const std::string release = folder / "release";
  halvora::test::TChildProcess fake((halvora::test::BinFolder() / "fake-ptburn").string(),
                                    {"--jobs", jobs.string(), "--scenario", "done,stall", "--step-ms", "20",
                                     "--release", release, "--exit-after", "2"});
  ASSERT_TRUE(WaitUntil([&] { return fs::is_directory(jobs); }, 5s));
  const std::string request = "JobID=1-00000001\r\nImageFile=" + image + "\r\n";
  WriteFileBytes(jobs / "held.JRQ", request);
  // Waiting for held to show a state before writing stalls fixes which job gets which scenario.
  ASSERT_TRUE(WaitUntil([&] { return !States(jobs, "held").empty(); }, 3s));
  WriteFileBytes(jobs / "stalls.JRQ", request);
  // The stalling job gets to its last state, ".INP", and the held one to
  // the state before its last; then both stay.
  ASSERT_TRUE(WaitUntil([&] { return States(jobs, "stalls") == ".INP"; }, 3s)) << States(jobs, "stalls");
  // Held waits at ".INP", the state before ".DON", until the release file exists.
  EXPECT_EQ(States(jobs, "held"), ".INP");
  EXPECT_TRUE(fake.Running());

  WriteFileBytes(release, "");
  EXPECT_TRUE(WaitUntil([&] { return States(jobs, "held") == ".DON"; }, 3s)) << States(jobs, "held");
  // No signal is sent: after held ends, both counted jobs are over and the fake exits by itself.
  const int status = fake.WaitForExit(3s);
  ASSERT_TRUE(WIFEXITED(status)) << status;
}

// Each instance is named after its case, for example "Scenarios/FakePTBurn.Done".
INSTANTIATE_TEST_SUITE_P(Scenarios, FakePTBurn, ::testing::ValuesIn(Cases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(FakePTBurnRequests, TakesTheScenariosInTurnAndEndsAfterTheGivenCount) {
  halvora::test::TTempFolder folder;
  const fs::path jobs = folder.Path() / "PTBurnJobs";
  const std::string image = folder / "a.iso";
  WriteFileBytes(image, "ISO");
  halvora::test::TChildProcess fake((halvora::test::BinFolder() / "fake-ptburn").string(),
                                    {"--jobs", jobs.string(), "--scenario", "error,done", "--step-ms", "50",
                                     "--exit-after", "3"});
  ASSERT_TRUE(WaitUntil([&] { return fs::is_directory(jobs); }, 5s));
  const std::string request = "JobID=1-00000001\r\nImageFile=" + image + "\r\n";
  // Each job is written only after the previous one has ended, so the scenarios are assigned in a
  // fixed order.
  for (const char* job : {"j1", "j2", "j3"}) {
    WriteFileBytes(jobs / (std::string(job) + ".JRQ"), request);
    // Ended means one four-character state that is neither ".QRJ" nor ".INP".
    ASSERT_TRUE(WaitUntil([&] { return States(jobs, job).size() == 4 && States(jobs, job) != ".QRJ" &&
                                       States(jobs, job) != ".INP"; }, 3s)) << job;
  }
  EXPECT_EQ(States(jobs, "j1"), ".ERR");
  EXPECT_EQ(States(jobs, "j2"), ".DON");
  // The expectations show that the last scenario repeats once the list runs out: j1 gets error, j2
  // done, and j3 done again.
  EXPECT_EQ(States(jobs, "j3"), ".DON");
  // After the third job the fake exits unprompted, as --exit-after 3 asks.
  const int status = fake.WaitForExit(3s);
  ASSERT_TRUE(WIFEXITED(status)) << status;
}
