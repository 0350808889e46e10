// The simulated order software that the end-to-end runs stand on: for each
// order it plays its scenario, moving the order through the names of its
// states, and it refuses an order whose image it cannot read.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <thread>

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
  const char* LineEnd;
  const char* Passes;      // every state the order was seen in, in order
  const char* Check;       // the journal's verdict on the order
};

const TScenarioCase Cases[] = {
    {"Done", "done", true, "\r\n", ".JDF.RDF.DON", " ok "},
    {"Error", "error", true, "\r\n", ".JDF.RDF.ERR", " ok "},
    {"StallsWhileProcessing", "stall", true, "\r\n", ".JDF.RDF", " - "},
    {"Ignore", "ignore", true, "\r\n", ".JDF", " - "},
    {"MissingImageFails", "done", false, "\r\n", ".JDF.ERR", " \"IMAGE missing\""},
    {"BareLineFeedsFail", "done", true, "\n", ".JDF.ERR", " \"no CR LF at the end\""},
};

void PrintTo(const TScenarioCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class FakeTDBridge : public ::testing::TestWithParam<TScenarioCase> {};

std::string States(const fs::path& AFolder, const std::string& AJob) {
  return halvora::test::JobStates(AFolder, AJob, {".JDF", ".RDF", ".DON", ".ERR"});
}

}  // namespace

TEST_P(FakeTDBridge, PlaysItsScenarioForEachOrder) {
  const auto& c = GetParam();
  halvora::test::TTempFolder folder;
  const fs::path orders = folder.Path() / "Orders";
  const std::string image = folder / "work/job1.iso";
  if (c.ImageExists) WriteFileBytes(image, "ISO");
  const std::string journal = folder / "journal.txt";
  halvora::test::TChildProcess fake((halvora::test::BinFolder() / "fake-tdbridge").string(),
                                    {"--orders", orders.string(), "--scenario", c.Scenario, "--step-ms", "150",
                                     "--journal", journal, "--exit-after", "2"},
                                    folder / "fake.out");
  ASSERT_TRUE(WaitUntil([&] { return fs::is_directory(orders); }, 5s));

  // An order still being written under its "." name is not taken.
  const std::string eol = c.LineEnd;
  const std::string order = "JOB_ID=0000ABCD" + eol + "DISC_TYPE=CD" + eol + "IMAGE=" + image + eol;
  WriteFileBytes(orders / ".job0.JDF", order);
  WriteFileBytes(orders / "job1.JDF", order);

  const std::string last = std::string(c.Passes).substr(std::string(c.Passes).size() - 4);
  // The order starts as ".JDF" because the test wrote it; an order that
  // fails the check may move on before the first look.
  std::string passes = ".JDF";
  ASSERT_TRUE(WaitUntil([&] {
    const std::string now = States(orders, "job1");
    if (!now.empty() && !passes.ends_with(now)) passes += now;
    return now == last && ReadFileBytes(journal).find("job1") != std::string::npos;
  }, 3s)) << States(orders, "job1");
  std::this_thread::sleep_for(400ms);  // an order at its last state stays there

  EXPECT_EQ(States(orders, "job1"), last);
  EXPECT_EQ(passes, c.Passes);
  EXPECT_EQ(States(orders, ".job0"), ".JDF");
  const std::string lines = ReadFileBytes(journal);
  EXPECT_NE(lines.find("job1.JDF " + std::string(c.Scenario) + c.Check), std::string::npos) << lines;
  EXPECT_EQ(lines.find(".job0"), std::string::npos) << lines;

  fake.Signal(SIGTERM);
  const int status = fake.WaitForExit(3s);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FakeTDBridge, ::testing::ValuesIn(Cases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(FakeTDBridgeOrders, LeavesAnOrderThatTheProducerMovedOnAlone) {
  // The producer's time-out turns ".RDF" into ".ERR"; the fake must not
  // bring the order back.
  halvora::test::TTempFolder folder;
  const fs::path orders = folder.Path() / "Orders";
  const std::string image = folder / "a.iso";
  WriteFileBytes(image, "ISO");
  halvora::test::TChildProcess fake((halvora::test::BinFolder() / "fake-tdbridge").string(),
                                    {"--orders", orders.string(), "--scenario", "done", "--step-ms", "300",
                                     "--exit-after", "1"});
  ASSERT_TRUE(WaitUntil([&] { return fs::is_directory(orders); }, 5s));
  WriteFileBytes(orders / "j1.JDF", "JOB_ID=00000001\r\nIMAGE=" + image + "\r\n");
  ASSERT_TRUE(WaitUntil([&] { return States(orders, "j1") == ".RDF"; }, 3s)) << States(orders, "j1");
  fs::rename(orders / "j1.RDF", orders / "j1.ERR");
  const int status = fake.WaitForExit(3s);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(States(orders, "j1"), ".ERR");
}
