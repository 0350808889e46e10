// The real HalvoraService killed (SIGKILL, through its fault seam) at each
// step of one book's hand-over and production, then started again: the book
// must come out produced once by every producer, never lost, never left in
// the books folder for good, never burned twice. The simulated device
// software runs on while the service is down, as real device software would,
// and its journal shows what it was asked to burn.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "BookRMF.h"
#include "FakeRimage.h"
#include "ServiceRun.h"
#include "files/StagedFile.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using halvora::test::ReadFileBytes;
using halvora::test::TBookRMF;
using halvora::test::TFakeRimage;
using halvora::test::WaitUntil;
using halvora::test::WriteFileBytes;

namespace {

const char* const BookImage = "ISO IMAGE OF THE BOOK";

// The disc producer beside the local library in each run.
enum class TDevice { Primera, Epson, NetPublisher, Rimage };

// When the device software may end its job (".DON" or ".ERR").
enum class TRelease {
  AtOnce,        // as soon as it has it
  WhileDown,     // only after the kill, and the run is started again once it has
  AfterRestart,  // only once the book has been taken up again
  // only once halvora.lock is open to others, so that no lock file can be
  // written and the job's end cannot be recorded; it is closed again
  // before the restart
  WhileLockRefused,
};

// What must have become of the book in the end.
enum class TOutcome {
  ProducedOnce,  // one job on the device, one production record, in the library, cleared
  FailedOnce,    // one failed job, not repeated: the book kept for an operator
  KeptLocked,    // the job cannot be asked about: not run again, the book kept for an operator
};

struct TCrash {
  const char* Name;
  const char* FaultAt;
  TDevice Device = TDevice::Primera;
  const char* Scenario = "done";
  TRelease Release = TRelease::AtOnce;
  TOutcome Outcome = TOutcome::ProducedOnce;
  // The disc job had ended well and left "Workers": the book may be finished
  // before the restart, with nothing to take up but the job's files.
  bool JobEnded = false;
  // The disc producer has no "Work Folder": it works in its default one.
  bool InDefaultWorkFolder = false;
};

void PrintTo(const TCrash& ACrash, std::ostream* AStream) { *AStream << ACrash.Name; }

class CrashRecovery : public halvora::test::TServiceRun, public ::testing::WithParamInterface<TCrash> {
 protected:
  std::string Config() const {
    const TCrash& c = GetParam();
    const std::string label = (FRoot / "label.std").string();
    std::string disc;
    switch (c.Device) {
      case TDevice::Primera:
        disc = R"("Primera": {"Active": true, "Type": "{33F6D750-AF51-4126-A5AB-F17EF52ECB15}")";
        break;
      case TDevice::Epson:
        disc = R"("Epson": {"Active": true, "Type": "{4764D6C0-75D6-43BD-B231-04F64D49EBA7}")";
        break;
      case TDevice::NetPublisher:
        disc = R"("NetPublisher": {"Active": true, "Type": "{E0701CF6-87B8-4BE3-9355-DC53597C84CB}")";
        break;
      case TDevice::Rimage:
        disc = R"("Rimage": {"Active": true, "Type": "{EC781D69-E288-42B9-9F0D-DA8C5B8EF80B}", "Rimage DLL 64bit": ")" +
               TFakeRimage::Library() + R"(")";
        break;
    }
    const std::string work = c.InDefaultWorkFolder ? "" : R"(, "Work Folder": ")" + FWork.string() + "\"";
    return ConfigText("{" + disc + work + R"(, "Label File": ")" + label +
                      R"("}, "Library": {"Active": true, "Type": "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}"}})");
  }

  void StartDevice() {
    const TCrash& c = GetParam();
    const std::vector<std::string> common{"--scenario", c.Scenario, "--step-ms", "50", "--release",
                                          (FRoot / "release").string()};
    std::vector<std::string> args;
    switch (c.Device) {
      case TDevice::Primera: args = {"--jobs", FJobs.string()}; break;
      case TDevice::Epson: args = {"--orders", FOrders.string()}; break;
      case TDevice::NetPublisher: args = {"--jobs", FWork.string()}; break;
      case TDevice::Rimage: return;  // the library plays its script in the service's process
    }
    args.insert(args.end(), common.begin(), common.end());
    StartDeviceSoftware(c.Device == TDevice::Primera ? "fake-ptburn"
                        : c.Device == TDevice::Epson ? "fake-tdbridge"
                                                     : "fake-netpublisher",
                        args);
  }

  // The folder in which the device software leaves its status files.
  fs::path DeviceFolder() const {
    switch (GetParam().Device) {
      case TDevice::Primera: return FJobs;
      case TDevice::Epson: return FOrders;
      default: return FWork;
    }
  }

  // Whether the device software has ended a job (".DON" or ".ERR").
  bool DeviceEndedAJob() const {
    for (const auto& name : Names(DeviceFolder()))
      if (name.ends_with(".DON") || name.ends_with(".ERR")) return true;
    return false;
  }

  // The jobs that the device software took, one journal line each.
  std::vector<std::string> Journal() const {
    std::vector<std::string> lines;
    if (GetParam().Device == TDevice::Rimage) {
      for (const auto& call : FRimage.Calls("RimageProductionOnlyJob")) lines.push_back(call["iso"]);
      return lines;
    }
    const std::string text = ReadFileBytes(FRoot / "journal");
    for (size_t from = 0, end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
      lines.push_back(text.substr(from, end - from));
    return lines;
  }

  // What a job leaves when its cleanup does not come: the work copies of
  // its image in the work folder and its job folders, and its ".DON" in the
  // device folder.
  std::vector<std::string> JobFiles() const {
    static const std::regex job("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.(iso|DON)");
    std::vector<std::string> found;
    for (const fs::path& folder : {FWork, FTmp, FState, DeviceFolder()}) {
      if (!fs::exists(folder)) continue;
      for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && std::regex_match(entry.path().filename().string(), job))
          found.push_back(entry.path().string());
    }
    return found;
  }

  // What the state folder holds beyond each producer's own work folder,
  // empty: whatever a job left there.
  std::vector<std::string> LeftInTheStateFolder() const {
    std::vector<std::string> found;
    if (!fs::exists(FState)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(FState))
      if (entry.path().parent_path() != FState || !entry.is_directory() ||
          !entry.path().filename().string().starts_with("halvora-work-"))
        found.push_back(entry.path().string());
    return found;
  }

  // The hidden temporary files of staged writes anywhere under the root.
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(FRoot))
      if (platform::IsStagedTemporaryName(entry.path().filename().string())) found.push_back(entry.path().string());
    return found;
  }

  const fs::path FOrders = FRoot / "drives/c/EPSON/TDBridge/Orders";
  TFakeRimage FRimage{FRoot};
};

TEST_P(CrashRecovery, TheBookIsTakenUpAgainAndProducedOnce) {
  const TCrash& c = GetParam();
  WriteFileBytes(FRoot / "label.std", "LABEL TEMPLATE");
  if (c.Device == TDevice::Rimage) FRimage.Script("status 7001 50 Burning\nstatus 7004 100\n");
  StartDevice();
  if (c.Release == TRelease::AtOnce) ReleaseJobs();

  StartService(Config(), c.FaultAt);
  Deliver("C12345_del2.iso", BookImage, "C12345.rmf", TBookRMF("C12345").Copies(2).MediaType("CDR"));
  if (c.Release == TRelease::WhileLockRefused) {
    // The local library is done, and the device has the job.
    ASSERT_TRUE(WaitUntil([&] { return !GuidBase().empty() && Workers(GuidBase()).size() == 1 && !Journal().empty(); },
                          20s))
        << Log();
    fs::permissions(FService / "halvora.lock", fs::perms::all);
    ReleaseJobs();
  }
  WaitForFaultKill();
  if (HasFatalFailure()) return;
  if (c.Release == TRelease::WhileLockRefused) {
    EXPECT_TRUE(Logged("but its lock file cannot record that")) << Log();
    EXPECT_TRUE(DeviceEndedAJob()) << "the job's end stays known";
    fs::permissions(FService / "halvora.lock", fs::perms::owner_read | fs::perms::owner_write);
  }
  if (c.Release == TRelease::WhileDown) {
    ReleaseJobs();
    ASSERT_TRUE(WaitUntil([&] { return DeviceEndedAJob(); }, 10s)) << ::testing::PrintToString(Names(DeviceFolder()));
  }

  StartService(Config());
  if (c.Release == TRelease::AfterRestart) {
    ASSERT_TRUE(WaitUntil([&] { return Logged("Brought back "); }, 10s)) << Log();
    ReleaseJobs();
  }

  // The disc producer's id is its kind's name.
  const std::string disc = c.Device == TDevice::Primera ? "Primera"
                           : c.Device == TDevice::Epson ? "Epson"
                           : c.Device == TDevice::NetPublisher ? "NetPublisher"
                                                                : "Rimage";
  switch (c.Outcome) {
    case TOutcome::ProducedOnce:
      ASSERT_TRUE(WaitUntil([&] { return Books().empty(); }, 20s)) << ::testing::PrintToString(Books()) << Log();
      break;
    case TOutcome::FailedOnce:
    case TOutcome::KeptLocked:
      // Once the library is done, only the entry of the disc job is left.
      ASSERT_TRUE(WaitUntil([&] { return !GuidBase().empty() && Workers(GuidBase()) == std::vector<std::string>{disc}; },
                            20s))
          << Log();
      break;
  }
  WaitForSourceCycle();  // a cycle more: nothing new comes
  Stop();

  // One job on the device, whatever its end.
  const std::vector<std::string> journal = Journal();
  ASSERT_EQ(journal.size(), 1u) << ::testing::PrintToString(journal);
  if (c.Device != TDevice::Rimage) {
    EXPECT_NE(journal.front().find(std::string(" ") + c.Scenario + " ok "), std::string::npos) << journal.front();
  }

  // In the library once, under the name the book was produced with.
  const std::vector<std::string> library = Names(FLibrary);
  ASSERT_EQ(library.size(), 2u) << ::testing::PrintToString(library);
  const std::string image = library.front();
  EXPECT_EQ(ReadFileBytes(FLibrary / image), BookImage);
  EXPECT_EQ(Rows("books", {"id", "isofiles"}), std::vector<std::string>{"C12345|" + image});
  EXPECT_EQ(Rows("productions", {"id"}), std::vector<std::string>{"C12345"}) << "recorded once";
  EXPECT_EQ(Temporaries(), std::vector<std::string>{});

  // Taken up with one line.
  if (c.JobEnded) {
    EXPECT_LE(LoggedCount("Brought back "), 1u) << Log();
    EXPECT_TRUE(Logged(", which the job ")) << Log();
  } else {
    EXPECT_EQ(LoggedCount("Brought back "), 1u) << Log();
  }
  switch (c.Outcome) {
    case TOutcome::ProducedOnce:
      // A kill right after the line logs it once more, for the same job.
      EXPECT_TRUE(Logged("Job Succeeded")) << Log();
      EXPECT_FALSE(Logged("Job failed"));
      // Nothing of the job is left behind, also after a kill between its
      // success and its cleanup.
      EXPECT_EQ(JobFiles(), std::vector<std::string>{});
      EXPECT_EQ(LeftInTheStateFolder(), std::vector<std::string>{});
      break;
    case TOutcome::FailedOnce:
    case TOutcome::KeptLocked: {
      if (c.Outcome == TOutcome::FailedOnce) {
        EXPECT_EQ(LoggedCount("Job failed"), 1u) << Log();
        EXPECT_TRUE(Logged("it is not produced again until an operator takes it up")) << Log();
      } else {
        EXPECT_TRUE(Logged("cannot be asked about it after a restart: it is not run again")) << Log();
      }
      EXPECT_FALSE(Logged("Job Succeeded"));
      const std::string base = GuidBase();
      ASSERT_FALSE(base.empty()) << ::testing::PrintToString(Books());
      EXPECT_EQ(Books(), (std::vector<std::string>{base + ".iso", base + ".processing", base + ".rmf"}));
      EXPECT_EQ(Workers(base), std::vector<std::string>{disc});
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CrashRecovery,
    ::testing::Values(
        // The hand-over, with the local library made second.
        TCrash{"Locked", "handover-locked"},
        TCrash{"ImageMoved", "handover-image-moved"},
        TCrash{"LockFileMoved", "handover-lock-moved"},
        TCrash{"RMFMoved", "handover-rmf-moved"},
        TCrash{"FirstProducerMade", "handover-producer-made"},
        TCrash{"SecondProducerMade", "handover-producer-made#2"},
        TCrash{"AllProducersMade", "handover-producers-made"},
        // A disc publisher's production.
        TCrash{"WorkCopiesMade", "producer-prepared"},
        TCrash{"ProductionRecorded", "producer-recorded"},
        TCrash{"RequestWrittenJobEndsAfterTheRestart", "producer-submitted", TDevice::Primera, "done",
               TRelease::AfterRestart},
        TCrash{"RequestWrittenJobDoneWhileDown", "producer-submitted", TDevice::Primera, "done", TRelease::WhileDown},
        TCrash{"RequestWrittenJobFailedWhileDown", "producer-submitted", TDevice::Primera, "error",
               TRelease::WhileDown, TOutcome::FailedOnce},
        TCrash{"JobInProcess", "producer-in-process", TDevice::Primera, "done", TRelease::AfterRestart},
        TCrash{"JobSucceeded", "producer-succeeded"},
        // Its default work folder, found again by the start.
        TCrash{"WorkCopiesMadeInTheDefaultWorkFolder", "producer-prepared", TDevice::Primera, "done", TRelease::AtOnce,
               TOutcome::ProducedOnce, false, true},
        TCrash{"RequestWrittenInTheDefaultWorkFolder", "producer-submitted", TDevice::Primera, "done",
               TRelease::AfterRestart, TOutcome::ProducedOnce, false, true},
        TCrash{"RimageWorkCopiesMadeInTheDefaultWorkFolder", "producer-prepared", TDevice::Rimage, "done",
               TRelease::AtOnce, TOutcome::ProducedOnce, false, true},
        // A job that succeeded while its lock file could not record it.
        TCrash{"JobSucceededButUnrecorded", "producer-end-unrecorded", TDevice::Primera, "done",
               TRelease::WhileLockRefused},
        TCrash{"OrderDoneButUnrecorded", "producer-end-unrecorded", TDevice::Epson, "done", TRelease::WhileLockRefused},
        TCrash{"JobFileDoneButUnrecorded", "producer-end-unrecorded", TDevice::NetPublisher, "done",
               TRelease::WhileLockRefused},
        TCrash{"JobSucceededAndItsEntryRemoved", "producer-entry-removed", TDevice::Primera, "done", TRelease::AtOnce,
               TOutcome::ProducedOnce, true},
        // The local library's.
        TCrash{"LibraryImageCopiedBeforeItsRow", "library-image-copied"},
        TCrash{"BookStoredInTheLibrary", "producer-stored"},
        // The other devices'.
        TCrash{"OrderWrittenDoneWhileDown", "producer-submitted", TDevice::Epson, "done", TRelease::WhileDown},
        TCrash{"OrderInProcess", "producer-in-process", TDevice::Epson, "done", TRelease::AfterRestart},
        TCrash{"JobFileWrittenDoneWhileDown", "producer-submitted", TDevice::NetPublisher, "done",
               TRelease::WhileDown},
        TCrash{"JobFileWrittenJobEndsAfterTheRestart", "producer-submitted", TDevice::NetPublisher, "done",
               TRelease::AfterRestart},
        TCrash{"RimageJobNotYetSubmitted", "producer-recorded", TDevice::Rimage},
        TCrash{"RimageJobRunning", "producer-in-process", TDevice::Rimage, "done", TRelease::AtOnce,
               TOutcome::KeptLocked}),
    [](const ::testing::TestParamInfo<TCrash>& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace

namespace {

class StartOfARun : public halvora::test::TServiceRun {};

}  // namespace

// What a killed writer left: the temporaries of staged files in the books
// folder, the library, a work folder and the job folder go at the start;
// names that only look like them stay.
TEST_F(StartOfARun, TheTemporariesThatAKilledRunLeftAreRemoved) {
  WriteFileBytes(FRoot / "label.std", "LABEL TEMPLATE");
  const std::string hex = "0123456789abcdef";
  const std::vector<fs::path> left{
      FBooks / (".3F2504E0-4F89-41D3-9A0C-0305E82C3301.processing." + hex + ".tmp"),
      FLibrary / (".3F2504E0-4F89-41D3-9A0C-0305E82C3301.iso." + hex + ".tmp"),
      FWork / "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b" / (".6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b.iso." + hex + ".tmp"),
      FJobs / (".6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b.JRQ." + hex + ".tmp"),
  };
  const std::vector<fs::path> others{
      FBooks / ".C12345.rmf.0123456789ABCDEF.tmp",
      FBooks / ".C12345.rmf.0123.tmp",
      FBooks / "notes.tmp",
      FLibrary / "C12345.iso.0123456789abcdef.tmp",
  };
  for (const auto& path : left) WriteFileBytes(path, "HALF A COPY");
  for (const auto& path : others) WriteFileBytes(path, "A USER'S FILE");

  StartService(ConfigText(R"({"Primera": {"Active": true, "Type": "{33F6D750-AF51-4126-A5AB-F17EF52ECB15}",
                          "Work Folder": ")" + FWork.string() + R"(", "Label File": ")" +
                          (FRoot / "label.std").string() + R"("}, "Library": {"Active": true,
                          "Type": "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}"}})"));
  WaitForSourceCycle();
  Stop();

  for (const auto& path : left) {
    EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_TRUE(Logged("Removed " + path.string() + ", a temporary file that an earlier run left")) << path;
  }
  for (const auto& path : others) EXPECT_EQ(ReadFileBytes(path), "A USER'S FILE") << path;
}
