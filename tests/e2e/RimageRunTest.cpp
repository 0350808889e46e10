// Books through the real HalvoraService with one producer for the disc
// production system, whose vendor library is the simulated one
// (tests/fakes/rimage): the service loads it, plays the test's script and
// journals every call, which the test reads back beside what the service
// leaves in the books and work folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "BookRMF.h"
#include "FakeRimage.h"
#include "ServiceRun.h"
#include "codepage/Codepage.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using halvora::test::ReadFileBytes;
using halvora::test::TFakeRimage;
using halvora::test::WaitUntil;
using halvora::test::WriteFileBytes;

namespace {

std::string RimageBook(const std::string& AId) {
  return halvora::test::TBookRMF(AId)
      .Meta("ncc:narrator", "Åsa Öberg")
      .Meta("ncc:setInfo", "2 of 3")
      .Copies(2)
      .MediaType("CDR");
}

// The installation with one producer "Rimage", its work folder in work/ and
// its label template in label.std.
class RimageRun : public halvora::test::TServiceRun {
 protected:
  // ADLL is the producer's "Rimage DLL 64bit".
  void Start(const std::string& ADLL) {
    WriteFileBytes(FRoot / "label.std", "LABEL TEMPLATE");
    StartService(ConfigText(R"({"Rimage": {"Active": true, "Type": "{EC781D69-E288-42B9-9F0D-DA8C5B8EF80B}",
                            "Work Folder": ")" + FWork.string() + R"(", "Label File": ")" +
                            (FRoot / "label.std").string() + R"(", "Rimage DLL 64bit": ")" + ADLL +
                            R"(", "Host": "rimage-server"}})"));
  }

  // The image under its own name with a suffix.
  void Deliver(const std::string& AId = "C12345") {
    TServiceRun::Deliver(AId + "_del2.iso", "ISO IMAGE OF " + AId, AId + ".rmf", RimageBook(AId));
  }

  // The job numbers: the sub-folders of the work folder.
  std::vector<std::string> Jobs() const { return Names(FWork); }

  TFakeRimage FFake{FRoot};
};

}  // namespace

TEST_F(RimageRun, ABookIsProducedThroughRimageDllInTheProgramFolder) {
  fs::create_directories(FService);
  fs::copy_file(TFakeRimage::Library(), FService / "Rimage.dll");
  Start("");
  Deliver();

  ASSERT_TRUE(WaitUntil([&] { return Logged("Clearing complete job"); }, 15s)) << Log();
  EXPECT_TRUE(WaitUntil([&] { return Books().empty(); }, 3s)) << ::testing::PrintToString(Books());

  const auto connects = FFake.Calls("RimageConnect");
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0]["host"], "rimage-server");
  ASSERT_EQ(Jobs().size(), 1u) << ::testing::PrintToString(Jobs());
  const std::string job = Jobs().front();
  const fs::path folder = FWork / job;
  const auto calls = FFake.Calls("RimageProductionOnlyJob");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["iso"], (folder / (job + ".iso")).string());
  EXPECT_EQ(calls[0]["label"], (folder / (job + ".std")).string());
  EXPECT_EQ(calls[0]["merge"], (folder / "labelfile.mrg").string());
  EXPECT_EQ(calls[0]["copies"], "2");
  EXPECT_EQ(calls[0]["media"], "CDR");
  EXPECT_EQ(calls[0]["exists"], "iso label merge");

  // Only the merge file stays: a line of names and three of values, in
  // Windows-1252 with CR LF.
  EXPECT_EQ(Names(folder), std::vector<std::string>{"labelfile.mrg"});
  const std::string merge = ReadFileBytes(folder / "labelfile.mrg");
  EXPECT_EQ(merge.substr(0, 16), "\"C-nr\", \"Titel\",");
  size_t lines = 0;
  for (size_t at = merge.find("\r\n"); at != std::string::npos; at = merge.find("\r\n", at + 2)) ++lines;
  EXPECT_EQ(lines, 4u) << merge;
  EXPECT_EQ(std::count(merge.begin(), merge.end(), '\n'), 4);
  EXPECT_NE(merge.find("\r\n\"C12345\", \"R\xF6" "da rummet\", \"\", \"\", \"2 av 3\","), std::string::npos) << merge;
  EXPECT_NE(merge.find("\"\xC5sa \xD6" "berg\""), std::string::npos) << merge;

  EXPECT_TRUE(Logged("Rimage DLL=" + (FService / "Rimage.dll").string()));
  EXPECT_TRUE(Logged("Job Succeeded"));
  EXPECT_TRUE(Logged("Job Result=0"));
  EXPECT_FALSE(Logged("Job failed"));
  Stop();

  EXPECT_EQ(Rows("productions", {"id", "copies"}), std::vector<std::string>{"C12345|2"});
}

TEST_F(RimageRun, AFailedJobIsNotRepeatedAndKeepsTheBook) {
  FFake.Script("status 7001 50 Burning\nstatus 7006 0 Out of discs\n");
  Start(TFakeRimage::Library());
  Deliver();
  ASSERT_TRUE(WaitUntil([&] { return Logged("Job Result=1"); }, 15s)) << Log();
  const std::string base = GuidBase();
  WaitForSourceCycle();  // a cycle more: the book stays, nothing new comes
  EXPECT_EQ(Books(), (std::vector<std::string>{base + ".iso", base + ".processing", base + ".rmf"}));
  EXPECT_EQ(Workers(base), std::vector<std::string>{"Rimage"});
  EXPECT_TRUE(Logged("it is not produced again until an operator takes it up"));
  EXPECT_EQ(FFake.Calls("RimageProductionOnlyJob").size(), 1u);
  EXPECT_TRUE(Logged("Job Status Changed to Out of discs"));
  EXPECT_TRUE(Logged("Job failed"));
  EXPECT_FALSE(Logged("Job Succeeded"));
  Stop();
}

// A routine restart (an upgrade, a reboot) during a job: the stop cancels it
// in the server, the book stays whole, and the next start produces it once.
TEST_F(RimageRun, AStopCancelsTheJobAndTheNextStartProducesTheBookOnce) {
  FFake.Script("status 7001 30 Burning\n");
  Start(TFakeRimage::Library());
  Deliver();
  ASSERT_TRUE(WaitUntil([&] { return !FFake.Calls("RimageGetStatus").empty(); }, 15s)) << Log();
  const std::string base = GuidBase();
  ASSERT_FALSE(base.empty());
  Stop();

  EXPECT_EQ(FFake.Calls("RimageCancelJob").size(), 1u);
  EXPECT_TRUE(Logged("Job Result=1"));
  EXPECT_FALSE(Logged("Job failed"));
  EXPECT_EQ(Books(), (std::vector<std::string>{base + ".iso", base + ".processing", base + ".rmf"}));
  EXPECT_EQ(Workers(base), std::vector<std::string>{"Rimage"});
  EXPECT_TRUE(Logged("the next start produces it again from the start"));

  FFake.Script("");
  StartService(ReadFileBytes(FService / "halvora.conf"));
  ASSERT_TRUE(WaitUntil([&] { return Logged("Clearing complete job"); }, 15s)) << Log();
  EXPECT_TRUE(WaitUntil([&] { return Books().empty(); }, 3s)) << ::testing::PrintToString(Books());
  Stop();
  EXPECT_EQ(FFake.Calls("RimageProductionOnlyJob").size(), 2u);
  EXPECT_EQ(LoggedCount("Job Succeeded"), 1u);
  EXPECT_EQ(Rows("productions", {"id", "copies"}), std::vector<std::string>{"C12345|2"}) << "one production";
  ASSERT_EQ(Jobs().size(), 1u) << "the same job, made again";
}

TEST_F(RimageRun, AFailedConnectGivesThatBookNoJobAndTheNextBookConnectsAgain) {
  FFake.Script("connect null\n");
  Start(TFakeRimage::Library());
  Deliver("C11111");
  ASSERT_TRUE(WaitUntil([&] { return Logged("Failed to setup Rimage API"); }, 15s)) << Log();
  EXPECT_TRUE(FFake.Calls("RimageProductionOnlyJob").empty());

  FFake.Script("");
  Deliver("C22222");
  // Its job, told apart by the identifier in its merge file.
  const auto producedC22222 = [&] {
    for (const auto& call : FFake.Calls("RimageProductionOnlyJob"))
      if (ReadFileBytes(call["merge"]).find("\"C22222\"") != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(WaitUntil(producedC22222, 15s)) << Log();
  ASSERT_TRUE(WaitUntil([&] { return Logged("Job Result=0"); }, 10s)) << Log();
  EXPECT_GE(FFake.Calls("RimageConnect").size(), 2u);
  Stop();
}
