// The road of one book through the real HalvoraService to the job-file disc
// publisher: one books-folder source that looks every second, one producer
// whose work folder the simulated publisher software watches. A book is
// delivered, and the test looks at what the service and the software leave
// behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <algorithm>
#include <vector>

#include "BookRMF.h"
#include "ServiceRun.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using halvora::test::ReadFileBytes;
using halvora::test::WaitUntil;
using halvora::test::WriteFileBytes;

namespace {

const halvora::test::TBookRMF NetPublisherBook = halvora::test::TBookRMF("C12345")
                                            .Meta("ncc:narrator", "Åsa Öberg")
                                            .Meta("ncc:setInfo", "2 of 3")
                                            .Copies(2)
                                            .MediaType("DVDR");

// The installation with one job-file producer, "NetPublisher", its work
// folder in work/ and its label template in label.lbl.
class NetPublisherRun : public halvora::test::TServiceRun {
 protected:
  void Start(const std::string& AScenario) {
    WriteFileBytes(FRoot / "label.lbl", "LABEL TEMPLATE");
    StartDeviceSoftware("fake-netpublisher", {"--jobs", FWork.string(), "--scenario", AScenario, "--step-ms", "700",
                                              "--keep", FKept.string()});
    StartService(ConfigText(R"({"NetPublisher": {"Active": true, "Type": "{E0701CF6-87B8-4BE3-9355-DC53597C84CB}",
                            "Work Folder": ")" + FWork.string() + R"(", "Label File": ")" +
                            (FRoot / "label.lbl").string() + R"("}})"));
  }

  void Deliver() { TServiceRun::Deliver("C12345_del2.iso", "ISO IMAGE OF THE BOOK", "C12345.rmf", NetPublisherBook); }

  // The job number of the one job the software took.
  std::string TakenJob() const {
    const std::vector<std::string> kept = Names(FKept);
    return kept.empty() ? "" : fs::path(kept.front()).stem().string();
  }

  const fs::path FKept = FRoot / "kept";
};

}  // namespace

TEST_F(NetPublisherRun, ABookIsProducedRecordedAndClearedAndTheWorkFolderEmptied) {
  Start("done");
  Deliver();

  std::string base;
  ASSERT_TRUE(WaitUntil([&] { return !(base = GuidBase()).empty(); }, 10s)) << ::testing::PrintToString(Books());
  ASSERT_TRUE(WaitUntil([&] { return Logged("Clearing complete job"); }, 15s)) << Log();
  EXPECT_TRUE(WaitUntil([&] { return Books().empty(); }, 3s)) << ::testing::PrintToString(Books());
  // The work copies, the job file, the merge text and ".DON" go once the
  // lock file has the job's end, while the source may clear the book already.
  EXPECT_TRUE(WaitUntil([&] { return Names(FWork).empty(); }, 5s)) << ::testing::PrintToString(Names(FWork));

  // What the software took: the job file and its merge text, in
  // Windows-1252 with CR LF, "CDR" for a book on DVD.
  const std::string job = TakenJob();
  ASSERT_EQ(Names(FKept), (std::vector<std::string>{job + ".NWP", job + ".txt"}));
  const std::string work = (FWork / job).string();
  EXPECT_EQ(ReadFileBytes(FKept / (job + ".NWP")),
            "Media = CDR\r\nFiletype = IMAGE\r\nfile = " + work + ".iso\r\nlabel = " + work + ".lbl\r\nmerge = " +
                work + ".txt\r\ncopies = 2\r\n");
  const std::string merge = ReadFileBytes(FKept / (job + ".txt"));
  EXPECT_TRUE(merge.starts_with("\"C12345\",\"R\xF6" "da rummet\",\"\",\"\",\"2 av 3\",")) << merge;
  EXPECT_NE(merge.find(",\"\xC5sa \xD6" "berg\","), std::string::npos) << merge;
  EXPECT_TRUE(merge.ends_with(",\"\",\"Malm\xF6 stadsbibliotek\",\"Talbok\",\r\n")) << merge;
  EXPECT_EQ(ReadFileBytes(FRoot / "journal"), job + ".NWP done ok 2\n");

  EXPECT_TRUE(Logged("Job Succeeded"));
  EXPECT_FALSE(Logged("Job failed"));
  Stop();

  EXPECT_EQ(Rows("productions", {"id", "copies"}), std::vector<std::string>{"C12345|2"});
}

TEST_F(NetPublisherRun, AFailedJobKeepsTheBookLockedAndIsNotRepeated) {
  Start("error");
  Deliver();
  ASSERT_TRUE(WaitUntil([&] { return Logged("Job failed"); }, 15s)) << Log();
  const std::string base = GuidBase();
  ASSERT_FALSE(base.empty());
  WaitForSourceCycle();  // a cycle more: nothing is cleared, nothing handed over again

  EXPECT_EQ(Books(), (std::vector<std::string>{base + ".iso", base + ".processing", base + ".rmf"}));
  EXPECT_EQ(Workers(base), std::vector<std::string>{"NetPublisher"});
  EXPECT_FALSE(Logged("Clearing complete job"));
  EXPECT_EQ(ReadFileBytes(FRoot / "journal"), TakenJob() + ".NWP error ok 2\n");
  // ".ERR" went with the job's other files.
  EXPECT_EQ(Names(FWork), std::vector<std::string>{});
  Stop();
}

TEST_F(NetPublisherRun, AStopDuringAJobKeepsTheBookLockedAndTheJobsFilesForTheNextStart) {
  Start("stall");
  Deliver();
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& name : Names(FWork))
      if (name.ends_with(".INP")) return true;
    return false;
  }, 15s)) << Log();
  const std::string base = GuidBase();
  ASSERT_FALSE(base.empty());
  Stop();

  EXPECT_TRUE(Logged("Job failed"));
  EXPECT_FALSE(Logged("Job Succeeded"));
  EXPECT_EQ(Books(), (std::vector<std::string>{base + ".iso", base + ".processing", base + ".rmf"}));
  EXPECT_EQ(Workers(base), std::vector<std::string>{"NetPublisher"});
  EXPECT_TRUE(Logged("the next start takes the job up again"));
  // The software may be burning it still: its job file and work copies stay.
  const std::vector<std::string> work = Names(FWork);
  const auto inProcess = std::find_if(work.begin(), work.end(), [](const std::string& AName) {
    return AName.ends_with(".INP");
  });
  ASSERT_NE(inProcess, work.end()) << ::testing::PrintToString(work);
  const std::string job = fs::path(*inProcess).stem().string();
  for (const char* ext : {".iso", ".txt"})
    EXPECT_NE(std::find(work.begin(), work.end(), job + ext), work.end()) << ext << ::testing::PrintToString(work);
}
