// The simulated job software that the end-to-end runs stand on: the disc
// publisher's job software, the order software and the job-file publisher.
// Each watches its folder, plays its scenario for every job file there,
// leaves a job at its last state, and refuses a job whose files it cannot
// use; one table of cases covers the three. The disc publisher's release
// file and its turns of scenarios, and the order software's respect for an
// order the producer moved on, follow.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using halvora::test::ReadFileBytes;
using halvora::test::WaitUntil;
using halvora::test::WriteFileBytes;

namespace {

// One of the three programs and the job files it takes.
struct TJobProgram {
  const char* Name;
  const char* Program;
  const char* FolderOption;
  std::string JobExtension;
  std::vector<std::string> States;  // the extensions that carry a job's state
  // Whether the job file itself carries the state, renamed from one to the
  // next; else it stays as it is, and status files beside it carry the state.
  bool JobFileMoves;
  // A job for AImage with its lines ended by AEol; AFolder holds the merge
  // text "job1.txt" where the program wants one.
  std::string (*Job)(const std::string& AImage, const std::string& AEol, const std::string& AFolder);
};

const TJobProgram PTBurn{"PTBurn", "fake-ptburn", "--jobs", ".JRQ", {".QRJ", ".INP", ".DON", ".ERR"}, false,
                         [](const std::string& AImage, const std::string& AEol, const std::string&) {
                           return "JobID=1-0000ABCD" + AEol + "ImageFile=" + AImage + AEol + "Copies=1" + AEol;
                         }};
const TJobProgram TDBridge{"TDBridge", "fake-tdbridge", "--orders", ".JDF", {".JDF", ".RDF", ".DON", ".ERR"}, true,
                           [](const std::string& AImage, const std::string& AEol, const std::string&) {
                             return "JOB_ID=0000ABCD" + AEol + "DISC_TYPE=CD" + AEol + "IMAGE=" + AImage + AEol;
                           }};
const TJobProgram NetPublisher{
    "NetPublisher", "fake-netpublisher", "--jobs", ".NWP", {".NWP", ".QRJ", ".INP", ".DON", ".ERR"}, true,
    [](const std::string& AImage, const std::string& AEol, const std::string& AFolder) {
      return "Media = CDR" + AEol + "Filetype = IMAGE" + AEol + "file = " + AImage + AEol + "label = " + AFolder +
             "/job1.lbl" + AEol + "merge = " + AFolder + "/job1.txt" + AEol + "copies = 3" + AEol;
    }};

struct TScenarioCase {
  const TJobProgram* Program;
  const char* Name;
  const char* Scenario;
  bool ImageExists;
  const char* LineEnd;
  int MergeValues;      // in the merge text
  const char* Passes;   // every state the job was in, from the one the test wrote
  const char* Journal;  // the journal's check and detail; <image> stands for the image
};

const TScenarioCase Cases[] = {
    {&PTBurn, "Done", "done", true, "\r\n", 19, ".QRJ.INP.DON", "ok <image>"},
    {&PTBurn, "Error", "error", true, "\r\n", 19, ".QRJ.INP.ERR", "ok <image>"},
    {&PTBurn, "StallsInProcess", "stall", true, "\r\n", 19, ".QRJ.INP", "- -"},
    {&PTBurn, "Ignore", "ignore", true, "\r\n", 19, "", "- -"},
    {&PTBurn, "AMissingImageFails", "done", false, "\r\n", 19, ".ERR", "\"ImageFile missing\" <image>"},
    {&PTBurn, "BareLineFeedsFail", "done", true, "\n", 19, ".ERR", "\"no CR LF at the end\" -"},
    {&TDBridge, "Done", "done", true, "\r\n", 19, ".JDF.RDF.DON", "ok <image>"},
    {&TDBridge, "Error", "error", true, "\r\n", 19, ".JDF.RDF.ERR", "ok <image>"},
    {&TDBridge, "StallsWhileProcessing", "stall", true, "\r\n", 19, ".JDF.RDF", "- -"},
    {&TDBridge, "Ignore", "ignore", true, "\r\n", 19, ".JDF", "- -"},
    {&TDBridge, "AMissingImageFails", "done", false, "\r\n", 19, ".JDF.ERR", "\"IMAGE missing\" <image>"},
    {&TDBridge, "BareLineFeedsFail", "done", true, "\n", 19, ".JDF.ERR", "\"no CR LF at the end\" -"},
    {&NetPublisher, "Done", "done", true, "\r\n", 19, ".NWP.QRJ.INP.DON", "ok 3"},
    {&NetPublisher, "Error", "error", true, "\r\n", 19, ".NWP.QRJ.INP.ERR", "ok 3"},
    {&NetPublisher, "StallsInProcess", "stall", true, "\r\n", 19, ".NWP.QRJ.INP", "- -"},
    {&NetPublisher, "Ignore", "ignore", true, "\r\n", 19, ".NWP", "- -"},
    {&NetPublisher, "AMissingImageFails", "done", false, "\r\n", 19, ".NWP.ERR", "\"image missing\" 3"},
    {&NetPublisher, "BareLineFeedsFail", "done", true, "\n", 19, ".NWP.ERR", "\"no CR LF at the end\" -"},
    {&NetPublisher, "AShortMergeTextFails", "done", true, "\r\n", 18, ".NWP.ERR", "\"merge text not 19 values\" 3"},
};

// One program of the table on a job folder of its own, started with its
// folder, a journal and AOptions, in which "--release" names a file of the
// run's folder; its output goes to fake.out there.
struct TFakeRun {
  TFakeRun(const TJobProgram& AProgram, std::vector<std::string> AOptions)
      : Program(AProgram),
        Fake((halvora::test::BinFolder() / AProgram.Program).string(), Arguments(std::move(AOptions)),
             Folder / "fake.out") {}

  std::vector<std::string> Arguments(std::vector<std::string> AOptions) const {
    for (size_t i = 0; i + 1 < AOptions.size(); ++i)
      if (AOptions[i] == "--release") AOptions[i + 1] = Folder / AOptions[i + 1];
    AOptions.insert(AOptions.begin(), {Program.FolderOption, Jobs.string(), "--journal", Journal});
    return AOptions;
  }
  std::string States(const std::string& AJob) const { return halvora::test::JobStates(Jobs, AJob, Program.States); }
  // The wait status once the program has ended, within 3 s, else -1.
  int Ended() { return Fake.WaitForExit(3s); }

  const TJobProgram& Program;
  halvora::test::TTempFolder Folder;
  const fs::path Jobs = Folder.Path() / "jobs";
  const std::string Journal = Folder / "journal.txt";
  halvora::test::TChildProcess Fake;
};

std::string CaseName(const TScenarioCase& ACase) { return std::string(ACase.Program->Name) + "_" + ACase.Name; }

void PrintTo(const TScenarioCase& ACase, std::ostream* AOut) { *AOut << CaseName(ACase); }

class FakeJobSoftware : public ::testing::TestWithParam<TScenarioCase> {};

}  // namespace

TEST_P(FakeJobSoftware, PlaysItsScenarioForEachJobAndLeavesItAtItsLastState) {
  const auto& c = GetParam();
  const TJobProgram& p = *c.Program;
  TFakeRun run(p, {"--scenario", c.Scenario, "--step-ms", "150", "--exit-after", "2"});
  const std::string image = run.Folder / "job1.iso";
  if (c.ImageExists) WriteFileBytes(image, "ISO");
  std::string merge;
  for (int i = 0; i < c.MergeValues; ++i) merge += "\"v\",";
  WriteFileBytes(run.Jobs / "job1.txt", merge + "\r\n");
  const auto taken = [&](const std::string& AJob) {
    return ReadFileBytes(run.Journal).find(AJob + p.JobExtension + " ") != std::string::npos;
  };

  // A job still being written under its "." name is not taken.
  const std::string job = p.Job(image, c.LineEnd, run.Jobs.string());
  WriteFileBytes(run.Jobs / (".job0" + p.JobExtension), job);
  WriteFileBytes(run.Jobs / ("job1" + p.JobExtension), job);

  // The state the test wrote is the first; a look that finds two falls
  // between two steps of a job that writes the next state before it takes
  // the last one away.
  const std::string written = p.JobFileMoves ? p.JobExtension : "";
  const std::string passes = c.Passes;
  const std::string last = passes.substr(passes.size() - std::min<size_t>(passes.size(), 4));
  std::string seen = written;
  ASSERT_TRUE(WaitUntil([&] {
    const std::string now = run.States("job1");
    if (now.size() == 4 && !seen.ends_with(now)) seen += now;
    return now == last && taken("job1");
  }, 5s)) << run.States("job1");
  // It stays there, also while the next job is played to its own end.
  WriteFileBytes(run.Jobs / ("job2" + p.JobExtension), job);
  ASSERT_TRUE(WaitUntil([&] { return run.States("job2") == last && taken("job2"); }, 5s)) << run.States("job2");

  EXPECT_EQ(run.States("job1"), last);
  EXPECT_EQ(seen, passes);
  EXPECT_EQ(ReadFileBytes(run.Jobs / ("job1" + (p.JobFileMoves ? last : p.JobExtension))), job)
      << "the job file is left as the test wrote it";
  EXPECT_EQ(run.States(".job0"), written);

  std::string verdict = c.Journal;
  if (const auto at = verdict.find("<image>"); at != std::string::npos) verdict.replace(at, 7, image);
  std::istringstream lines(ReadFileBytes(run.Journal));
  std::string first;
  std::getline(lines, first);
  EXPECT_EQ(first, "job1" + p.JobExtension + " " + c.Scenario + " " + verdict);
  EXPECT_EQ(ReadFileBytes(run.Journal).find(".job0"), std::string::npos);

  run.Fake.Signal(SIGTERM);
  const int status = run.Ended();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FakeJobSoftware, ::testing::ValuesIn(Cases),
                         [](const auto& AInfo) { return CaseName(AInfo.param); });

TEST(FakePTBurnRelease, AJobEndsOnlyOnceTheReleaseFileExists) {
  TFakeRun run(PTBurn, {"--scenario", "done,stall", "--step-ms", "20", "--release", "release", "--exit-after", "2"});
  const std::string image = run.Folder / "a.iso";
  WriteFileBytes(image, "ISO");
  const std::string request = "JobID=1-00000001\r\nImageFile=" + image + "\r\n";
  WriteFileBytes(run.Jobs / "held.JRQ", request);
  ASSERT_TRUE(WaitUntil([&] { return !run.States("held").empty(); }, 3s));
  WriteFileBytes(run.Jobs / "stalls.JRQ", request);
  // The stalling job gets to its last state, ".INP", and the held one to
  // the state before its last; then both stay.
  ASSERT_TRUE(WaitUntil([&] { return run.States("stalls") == ".INP"; }, 3s)) << run.States("stalls");
  EXPECT_EQ(run.States("held"), ".INP");
  EXPECT_TRUE(run.Fake.Running());

  WriteFileBytes(run.Folder / "release", "");
  EXPECT_TRUE(WaitUntil([&] { return run.States("held") == ".DON"; }, 3s)) << run.States("held");
  ASSERT_TRUE(WIFEXITED(run.Ended()));
}

TEST(FakePTBurnRequests, TakesTheScenariosInTurnAndEndsAfterTheGivenCount) {
  TFakeRun run(PTBurn, {"--scenario", "error,done", "--step-ms", "50", "--exit-after", "3"});
  const std::string image = run.Folder / "a.iso";
  WriteFileBytes(image, "ISO");
  const std::string request = "JobID=1-00000001\r\nImageFile=" + image + "\r\n";
  for (const char* job : {"j1", "j2", "j3"}) {
    WriteFileBytes(run.Jobs / (std::string(job) + ".JRQ"), request);
    ASSERT_TRUE(WaitUntil([&] { return run.States(job) == ".DON" || run.States(job) == ".ERR"; }, 3s)) << job;
  }
  EXPECT_EQ(run.States("j1"), ".ERR");
  EXPECT_EQ(run.States("j2"), ".DON");
  EXPECT_EQ(run.States("j3"), ".DON");
  ASSERT_TRUE(WIFEXITED(run.Ended()));
}

TEST(FakeTDBridgeOrders, LeavesAnOrderThatTheProducerMovedOnAlone) {
  // The producer's time-out turns ".RDF" into ".ERR"; the fake must not
  // bring the order back.
  TFakeRun run(TDBridge, {"--scenario", "done", "--step-ms", "300", "--exit-after", "1"});
  const std::string image = run.Folder / "a.iso";
  WriteFileBytes(image, "ISO");
  WriteFileBytes(run.Jobs / "j1.JDF", "JOB_ID=00000001\r\nIMAGE=" + image + "\r\n");
  ASSERT_TRUE(WaitUntil([&] { return run.States("j1") == ".RDF"; }, 3s)) << run.States("j1");
  fs::rename(run.Jobs / "j1.RDF", run.Jobs / "j1.ERR");
  ASSERT_TRUE(WIFEXITED(run.Ended()));
  EXPECT_EQ(run.States("j1"), ".ERR");
}

TEST(FakePTBurnRequests, StartedAgainItTakesNoRequestThatItTookBefore) {
  // As the producer leaves it: the request stays after its job, while the
  // status file and the image go.
  TFakeRun run(PTBurn, {"--scenario", "done", "--step-ms", "20", "--exit-after", "1"});
  const std::string image = run.Folder / "a.iso";
  WriteFileBytes(image, "ISO");
  WriteFileBytes(run.Jobs / "old.JRQ", "JobID=1-00000001\r\nImageFile=" + image + "\r\n");
  ASSERT_TRUE(WaitUntil([&] { return run.States("old") == ".DON"; }, 3s)) << run.States("old");
  ASSERT_TRUE(WIFEXITED(run.Ended()));
  fs::remove(run.Jobs / "old.DON");
  fs::remove(image);

  const std::string next = run.Folder / "b.iso";
  WriteFileBytes(next, "ISO");
  WriteFileBytes(run.Jobs / "new.JRQ", "JobID=1-00000002\r\nImageFile=" + next + "\r\n");
  halvora::test::TChildProcess again((halvora::test::BinFolder() / PTBurn.Program).string(),
                                     run.Arguments({"--scenario", "done", "--step-ms", "20", "--exit-after", "1"}),
                                     run.Folder / "again.out");
  ASSERT_TRUE(WaitUntil([&] { return run.States("new") == ".DON"; }, 3s)) << run.States("new");
  ASSERT_TRUE(WIFEXITED(again.WaitForExit(3s)));
  EXPECT_EQ(run.States("old"), "") << "the old request was played again";
  std::istringstream journal(ReadFileBytes(run.Journal));
  std::vector<std::string> taken;
  for (std::string line; std::getline(journal, line);) taken.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(taken, (std::vector<std::string>{"old.JRQ", "new.JRQ"}));
  // The memory lies beside the job folder, not in it.
  EXPECT_EQ(halvora::test::FolderNames(run.Jobs), (std::vector<std::string>{"new.DON", "new.JRQ", "old.JRQ"}));
}
