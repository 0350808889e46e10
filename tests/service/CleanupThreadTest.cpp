// The cleanup process on real folders: their creation times are the file
// system's, and the test puts the clock where it needs it relative to them,
// so that a folder made a moment ago is a day old.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CleanupThreadUnit.h"
#include "ChildProcess.h"
#include "LogCapture.h"
#include "ManagerThreadUnit.h"
#include "ServiceFolder.h"
#include "TestEnv.h"
#include "Wait.h"
#include "files/ClosedFolder.h"
#include "files/FolderTree.h"

using namespace halvora;
namespace fs = std::filesystem;
using halvora::test::TServiceFolder;
using halvora::test::WriteFileBytes;
using qtk::TLogLevel;

namespace {

// Calls OnLine for every line logged, on the logging thread.
class TWatchingTarget : public qtk::TLogTarget {
 public:
  TWatchingTarget() : qtk::TLogTarget("WATCH", "Watch") {}
  std::function<void(const qtk::ILogMessagePtr&)> OnLine;
  void DoWrite(const qtk::ILogMessagePtr& AMessage) override {
    if (OnLine) OnLine(AMessage);
  }
};

class Cleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ProcessTypes().Find(CleanupProcessTypeId)) RegisterCleanupProcessType();
  }

  // halvora.conf with a producer for each of AWorkFolders (its "Work Folder"
  // value, none for nullopt), every other one inactive, and a cleanup
  // process.
  void Configure(const std::vector<std::optional<TJsonObject>>& AWorkFolders) {
    TJsonObject config = TJsonObject::parse(R"({"Processes": {"Cleanup": {"Active": true}}})");
    config["Processes"]["Cleanup"]["Type"] = CleanupProcessTypeId;
    int n = 0;
    for (const auto& folder : AWorkFolders) {
      TJsonObject entry = {{"Active", n % 2 == 0}, {"Type", PrimeraProducerTypeId()}};
      if (folder) entry["Work Folder"] = *folder;
      config["Producers"]["P" + std::to_string(++n)] = entry;
    }
    FFolder.WriteConfig(config);
  }
  static std::string PrimeraProducerTypeId() { return "{33F6D750-AF51-4126-A5AB-F17EF52ECB15}"; }

  std::shared_ptr<TCleanupThread> Make() {
    return std::dynamic_pointer_cast<TCleanupThread>(ProcessTypes().Find(CleanupProcessTypeId)(nullptr, "Cleanup"));
  }

  // Moves the wall clock to ANow.
  void SetNow(qtk::TDateTime ANow) { FFolder.Clock().ShiftWallClock(qtk::MilliSecondsBetween(qtk::Now(), ANow)); }
  static qtk::TDateTime Created(const fs::path& AFolder) {
    return qtk::FromSystemTime(platform::FolderCreationTime(AFolder.string()));
  }
  // Makes AFolder at least 10 ms after every folder made before it, by the
  // file system's clock, so that a time between two of them is whole
  // milliseconds from each. That clock may be coarse: a folder dated too
  // early is made again.
  void MakeFolder(const fs::path& AFolder) {
    const bool later = halvora::test::WaitUntil([&] {
      fs::remove(AFolder);
      fs::create_directories(AFolder);
      return std::all_of(FMade.begin(), FMade.end(), [&](const fs::path& AEarlier) {
        return qtk::MilliSecondsBetween(Created(AEarlier), Created(AFolder)) >= 10;
      });
    }, std::chrono::seconds(5));
    ASSERT_TRUE(later) << AFolder;
    FMade.push_back(AFolder);
  }
  int Runs() const { return FLog.Count(TLogLevel::EnterMethod, "+Enter method CleanHouse of class TCleanupThread"); }
  int Warnings(const std::string& APath) const {
    int n = 0;
    for (const auto& line : FLog.Lines())
      if (line.Level == TLogLevel::Warning && line.PayLoad.starts_with("Error deleting file " + APath + ", message "))
        ++n;
    return n;
  }

  TServiceFolder FFolder;
  halvora::test::TScopedEnv FEnv;
  halvora::test::TScopedLogCapture FCapture;
  halvora::test::TCaptureLogTarget& FLog = FCapture.Target();
  const fs::path FWork = FFolder.Path() / "Work";
  std::vector<fs::path> FMade;
};

}  // namespace

TEST_F(Cleanup, TakesTheWorkFolderOfEveryProducer) {
  FEnv.Set("HALVORA_DRIVE_ROOT", FFolder / "drives");
  Configure({FWork.string(), (FFolder.Path() / "Other").string(), std::nullopt, nullptr, "",
             "  ", FWork.string(), "C:\\Halvora 4\\Work", "\\\\server\\share\\Work"});
  // Without a "Work Folder", the producer's own in the state folder, once
  // the service has made it; not one that others may write.
  const std::string state = FFolder.StateFolder();
  platform::MakeClosedFolder(state + "/halvora-work-P3", 0755);
  fs::create_directory(state + "/halvora-work-P4");
  fs::permissions(state + "/halvora-work-P4", fs::perms::all);
  auto cleanup = Make();
  ASSERT_TRUE(cleanup);
  // Active or not; the same folder twice; drive letters mapped.
  EXPECT_EQ(cleanup->WorkFolders(),
            (std::vector<std::string>{FWork.string(), FFolder / "Other", state + "/halvora-work-P3",
                                      FWork.string(), FFolder / "drives/c/Halvora 4/Work"}));
  // A network path is refused, and only that producer's folder is left out.
  EXPECT_TRUE(FLog.Has(TLogLevel::Warning, "Work Folder of P9 not cleaned: "));
  EXPECT_EQ(cleanup->IntervalMilliSecs(), 30000u) << "no \"Sources\" entry of its id";
  EXPECT_TRUE(FLog.Contains("Image File Folder=" + FFolder / "Library"));
  EXPECT_TRUE(FLog.Contains("Books Folder=" + FFolder.BooksFolder()));
}

TEST_F(Cleanup, DeletesOnlyJobFoldersADayOldWithAllTheyHold) {
  // The folder stands twice in the list and is gone through twice a run; a
  // missing one is passed over without a word.
  Configure({FWork.string(), (FFolder.Path() / "Missing").string(), FWork.string()});
  WriteFileBytes(FWork / "job.iso", "ISO");
  WriteFileBytes(FWork / "README", "a file without extension");
  WriteFileBytes(FFolder.Path() / "outside/keep.txt", "KEEP");
  fs::create_directory_symlink(FFolder.Path() / "outside", FWork / "link");
  MakeFolder(FWork / ".x");
  MakeFolder(FWork / "old.1");
  MakeFolder(FWork / "a");
  WriteFileBytes(FWork / "a/inside/job.iso", "ISO");
  fs::create_directory_symlink(FFolder.Path() / "outside", FWork / "a/inside/link");
  MakeFolder(FWork / "b");
  // a is a day old and b not quite.
  const qtk::TDateTime a = Created(FWork / "a");
  const qtk::TDateTime b = Created(FWork / "b");
  ASSERT_LT(a, b);
  SetNow(a + 1 + (b - a) / 2);
  auto cleanup = Make();

  cleanup->Check();
  EXPECT_EQ(Runs(), 1);
  EXPECT_FALSE(fs::exists(FWork / "a"));
  for (const char* kept : {"b", ".x", "old.1", "job.iso", "README", "link"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(FWork / kept))) << kept;
  EXPECT_EQ(halvora::test::ReadFileBytes(FFolder.Path() / "outside/keep.txt"), "KEEP");
  EXPECT_EQ(Warnings((FWork / "README").string()), 2);
  EXPECT_EQ(Warnings((FWork / "link").string()), 2) << "a link is no job folder";
  for (const auto& line : FLog.Lines()) {
    if (line.Level != TLogLevel::Warning) continue;
    EXPECT_TRUE(line.PayLoad.find("README") != std::string::npos || line.PayLoad.find("link") != std::string::npos)
        << line.PayLoad;
  }

  // An hour later b is old too; README is warned of at every run.
  SetNow(qtk::IncMilliSecond(qtk::Now(), TCleanupThread::CheckEveryMilliSecs));
  cleanup->Check();
  EXPECT_EQ(Runs(), 2);
  EXPECT_FALSE(fs::exists(FWork / "b"));
  EXPECT_TRUE(fs::exists(FWork / "old.1"));
  EXPECT_EQ(Warnings((FWork / "README").string()), 4);
}

TEST_F(Cleanup, RunsAtMostOnceAnHourFromTheStartOfTheLastRun) {
  Configure({FWork.string()});
  auto cleanup = Make();
  SetNow(qtk::EncodeDateTime(2024, 5, 2, 10, 0, 0, 0));
  cleanup->Check();
  EXPECT_EQ(Runs(), 1) << "the first cycle always cleans";
  struct TLook {
    int H, M, S;
    int Runs;
  };
  for (const TLook look : {TLook{10, 30, 0, 1}, TLook{10, 59, 59, 1}, TLook{11, 0, 0, 2}, TLook{11, 59, 0, 2},
                           TLook{12, 0, 30, 3}}) {
    SetNow(qtk::EncodeDateTime(2024, 5, 2, look.H, look.M, look.S, 0));
    cleanup->Check();
    EXPECT_EQ(Runs(), look.Runs) << look.H << ":" << look.M << ":" << look.S;
  }
  // A clock set back by more than an hour counts as an hour gone.
  SetNow(qtk::EncodeDateTime(2024, 5, 2, 10, 0, 0, 0));
  cleanup->Check();
  EXPECT_EQ(Runs(), 4);
}

TEST_F(Cleanup, AStopEndsTheRunAfterTheEntryInHand) {
  const fs::path second = FFolder.Path() / "Second";
  Configure({FWork.string(), second.string()});
  WriteFileBytes(FWork / "README", "text");
  MakeFolder(second / "old");
  SetNow(Created(second / "old") + 2);
  auto cleanup = Make();
  auto watch = std::make_shared<TWatchingTarget>();
  watch->OnLine = [&](const qtk::ILogMessagePtr& AMessage) {
    if (AMessage->GetLevel() == TLogLevel::Warning) cleanup->Terminate();
  };
  halvora::test::TScopedLogTarget watching(watch);

  cleanup->Check();
  EXPECT_EQ(Warnings((FWork / "README").string()), 1);
  EXPECT_TRUE(fs::exists(second / "old")) << "the next folder is not gone through";
  EXPECT_TRUE(FLog.Has(TLogLevel::ExitMethod, "CleanHouse"));
}

TEST_F(Cleanup, RunsOnItsOwnThreadUntilItIsStopped) {
  Configure({FWork.string()});
  MakeFolder(FWork / "old");
  SetNow(Created(FWork / "old") + 2);
  auto cleanup = Make();
  cleanup->StartThread();
  ASSERT_TRUE(halvora::test::WaitUntil([&] { return !fs::exists(FWork / "old"); }, std::chrono::seconds(5)));
  cleanup->Terminate();
  ASSERT_TRUE(cleanup->WaitFor(5000));
  EXPECT_EQ(FLog.Count(TLogLevel::EnterMethod, "+Enter method DoDestroyThread of class TCleanupThread"), 1);
}
