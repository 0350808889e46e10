// Taking up what a killed run of the service left: what each kind of device
// says of a job that its lock file records, read from the device's files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "EpsonThreadUnit.h"
#include "FakeRimage.h"
#include "LocalLibraryThreadUnit.h"
#include "LogCapture.h"
#include "NetPublisherThreadUnit.h"
#include "PrimeraThreadUnit.h"
#include "RimageThreadUnit.h"
#include "ServiceFolder.h"
#include "TestEnv.h"

using namespace halvora;
namespace fs = std::filesystem;
using halvora::test::TFakeRimage;
using halvora::test::TServiceFolder;
using halvora::test::WriteFileBytes;

namespace {

constexpr const char* Job = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";

class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ProducerTypes().Find(PrimeraProducerTypeId)) RegisterPrimeraProducerType();
    if (!ProducerTypes().Find(EpsonProducerTypeId)) RegisterEpsonProducerType();
    if (!ProducerTypes().Find(NetPublisherProducerTypeId)) RegisterNetPublisherProducerType();
    if (!ProducerTypes().Find(RimageProducerTypeId)) RegisterRimageProducerType();
    if (!ProducerTypes().Find(LocalLibraryProducerTypeId)) RegisterLocalLibraryProducerType();
    ResetRimageApi();
    FEnv.Set("HALVORA_DRIVE_ROOT", FFolder / "drives");
    TJsonObject producers = TJsonObject::object();
    for (const auto& [id, type] : {std::pair{"Primera", PrimeraProducerTypeId}, {"Epson", EpsonProducerTypeId},
                                   {"NetPublisher", NetPublisherProducerTypeId}, {"Rimage", RimageProducerTypeId},
                                   {"Library", LocalLibraryProducerTypeId}})
      producers[id] = {{"Active", true}, {"Type", type}, {"Work Folder", FFolder / "Work"},
                       {"Rimage DLL 64bit", TFakeRimage::Library()}};
    FFolder.WriteConfig({{"Sources", {{"S1", {{"Active", true}}}}}, {"Producers", producers}});
  }
  void TearDown() override { ResetRimageApi(); }

  // The producer AId made again for the job Job at AStep of a locked book.
  std::shared_ptr<TProducerThread> TakeUp(const std::string& AId, const std::string& AStep) {
    qtk::TValueListClass params;
    FFolder.LockBook("", "[MergeMetaData]\r\ndc:identifier=C1\r\n", 1, "CDR", params);
    params.AddValue(JobNoParam, Job);
    params.AddValue(JobStepParam, AStep);
    return ProducerTypes().Find(TypeOf(AId))(nullptr, AId, "S1", params, halvora::test::BookOf(params));
  }

  static std::string TypeOf(const std::string& AId) {
    if (AId == "Primera") return PrimeraProducerTypeId;
    if (AId == "Epson") return EpsonProducerTypeId;
    if (AId == "NetPublisher") return NetPublisherProducerTypeId;
    if (AId == "Rimage") return RimageProducerTypeId;
    return LocalLibraryProducerTypeId;
  }

  // The folder in which the device of AId keeps the job's files.
  fs::path DeviceFolder(const std::string& AId) const {
    if (AId == "Primera") return FFolder.Path() / "drives/c/PTBurnJobs";
    if (AId == "Epson") return FFolder.Path() / "drives/c/EPSON/TDBridge/Orders";
    return FFolder.Path() / "Work";
  }

  TServiceFolder FFolder;
  halvora::test::TScopedEnv FEnv;
  TFakeRimage FRimage{FFolder.Path()};
  halvora::test::TScopedLogCapture FCapture;
};

}  // namespace

TEST_F(Recovery, EachDeviceSaysWhatBecameOfAJobWhileTheServiceWasDown) {
  using S = TJobState;
  const struct {
    const char* Producer;
    const char* Step;
    std::vector<const char*> Files;  // the job's files in its device's folder, by extension
    TJobState State;
  } cases[] = {
      // A job handed over that left no trace may have been burned.
      {"Primera", "recorded", {}, S::NotHandedOver},
      {"Primera", "submitted", {}, S::Unknown},
      {"Primera", "recorded", {".JRQ"}, S::Pending},
      {"Primera", "submitted", {".JRQ", ".QRJ"}, S::Pending},
      {"Primera", "submitted", {".JRQ", ".INP"}, S::Pending},
      {"Primera", "submitted", {".JRQ", ".DON"}, S::Done},
      {"Primera", "submitted", {".JRQ", ".ERR"}, S::Failed},
      {"Primera", "submitted", {".JRQ", ".timeout"}, S::Failed},
      {"Primera", "submitted", {".JRQ", ".ERR", ".DON"}, S::Done},
      {"Epson", "recorded", {}, S::NotHandedOver},
      {"Epson", "submitted", {}, S::Unknown},
      {"Epson", "recorded", {".JDF"}, S::Pending},
      {"Epson", "submitted", {".RDF"}, S::Pending},
      {"Epson", "submitted", {".DON"}, S::Done},
      {"Epson", "submitted", {".ERR"}, S::Failed},
      // The job-file publisher may clear a finished job away: without a file
      // only the record tells whether it ever had it.
      {"NetPublisher", "recorded", {".txt"}, S::NotHandedOver},
      {"NetPublisher", "submitted", {}, S::Done},
      {"NetPublisher", "recorded", {".NWP"}, S::Pending},
      {"NetPublisher", "submitted", {".QRJ"}, S::Pending},
      {"NetPublisher", "submitted", {".INP"}, S::Pending},
      {"NetPublisher", "submitted", {".DON"}, S::Done},
      {"NetPublisher", "submitted", {".ERR"}, S::Failed},
      {"NetPublisher", "submitted", {".timeout"}, S::Failed},
      // The production system's server cannot be asked after a restart.
      {"Rimage", "made", {}, S::NotHandedOver},
      {"Rimage", "recorded", {}, S::NotHandedOver},
      {"Rimage", "submitted", {}, S::Unknown},
      // The library has no device: storing the book again is safe.
      {"Library", "submitted", {}, S::NotHandedOver},
  };
  for (const auto& c : cases) {
    std::string files;
    for (const char* ext : c.Files) files += ext;
    SCOPED_TRACE(std::string(c.Producer) + " " + c.Step + " " + files);
    fs::remove_all(FFolder.Path() / "drives");
    fs::remove_all(FFolder.Path() / "Work");
    for (const char* ext : c.Files) WriteFileBytes(DeviceFolder(c.Producer) / (std::string(Job) + ext), "");
    const auto producer = TakeUp(c.Producer, c.Step);
    ASSERT_TRUE(producer);
    EXPECT_TRUE(producer->Resuming());
    EXPECT_EQ(producer->JobNo(), Job);
    EXPECT_EQ(producer->JobState(), c.State);
  }
}
