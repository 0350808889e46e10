// The service's start and stop handlers: their lines, the manager they make,
// and a start whose manager cannot be made.
#include <gtest/gtest.h>

#include <string>

#include "Enums.h"
#include "EventCapture.h"
#include "LogCapture.h"
#include "MainFormUnit.h"
#include "QTK.Log.Targets.h"
#include "QTK.Log.h"
#include "TestEnv.h"
#include "TestSupport.h"

using namespace halvora;
using halvora::test::TScopedLogCapture;
using qtk::TLogLevel;

namespace {

class HVService : public ::testing::Test {
 protected:
  void SetUp() override { OverrideConfigFileName(FFolder / "halvora.conf"); }
  void TearDown() override {
    qtk::Log()->RemoveLogTarget("FILE");
    OverrideConfigFileName("");
  }
  halvora::test::TTempFolder FFolder;
  TScopedLogCapture FLog;
};

}  // namespace

TEST_F(HVService, StartsTheManagerAndStopsIt) {
  THVService service;
  bool started = true;
  service.ServiceStart(started);
  EXPECT_TRUE(started);
  ASSERT_TRUE(service.ManagerThread());
  EXPECT_TRUE(FLog.Target().Has(TLogLevel::Separator, "- Service Started"));
  EXPECT_EQ(FLog.Target().Count(TLogLevel::Information, "Startar Halvora"), 1);

  bool stopped = true;
  service.ServiceStop(stopped);
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(service.ManagerThread());
  EXPECT_EQ(FLog.Target().Count(TLogLevel::EnterMethod, "+Enter method Stoppar Halvora of class THVService"), 1);
  EXPECT_EQ(FLog.Target().Count(TLogLevel::Information, "Stoppar Halvora Managerthread"), 1);
  EXPECT_TRUE(FLog.Target().Has(TLogLevel::ExitMethod, " - Halvora har stoppats"));

  // The dated file begins with the manager: the start lines are not in it.
  const std::string file = halvora::test::ReadFileBytes(TManagerThread::LogFileName());
  EXPECT_NE(file.find("Stoppar Halvora Managerthread"), std::string::npos);
  EXPECT_EQ(file.find("Startar Halvora"), std::string::npos);
  EXPECT_EQ(file.find("Service Started"), std::string::npos);
}

TEST_F(HVService, AStartWithoutAManagerFails) {
  // A "FILE" target already in place makes the manager's creation fail.
  qtk::Log()->AddLogTarget(std::make_shared<halvora::test::TCaptureLogTarget>("FILE"));
  THVService service;
  bool started = true;
  service.ServiceStart(started);
  EXPECT_FALSE(started);
  EXPECT_FALSE(service.ManagerThread());
  EXPECT_TRUE(FLog.Target().Has(TLogLevel::Exception, " - ServiceStart (Duplicates not allowed)"));

  bool stopped = true;
  service.ServiceStop(stopped);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(FLog.Target().Count(TLogLevel::Information, "Stoppar Halvora Managerthread"), 0);
  EXPECT_TRUE(FLog.Target().Has(TLogLevel::EnterMethod, "Stoppar Halvora"));
  EXPECT_TRUE(FLog.Target().Has(TLogLevel::ExitMethod, "Halvora har stoppats"));
}

TEST_F(HVService, AStartWithoutAManagerIsAnEventAndEndsTheProgramWithOne) {
  halvora::test::TScopedEventSink events;
  // The event target of the program's main block, and a "FILE" target
  // already in place, which makes the manager's creation fail.
  qtk::Log()->AddLogTarget(std::make_shared<qtk::TEventLogTarget>("EVENT", "Halvora Event Viewer", false));
  qtk::Log()->AddLogTarget(std::make_shared<halvora::test::TCaptureLogTarget>("FILE"));
  THVService service;
  char* argv[] = {const_cast<char*>("HalvoraService"), nullptr};
  // The host leaves its signals blocked in this thread.
  const halvora::test::TScopedSignalMask mask;
  const int exitCode = platform::RunService(service.Definition(), 1, argv);
  qtk::Log()->RemoveLogTarget("EVENT");
  EXPECT_EQ(exitCode, 1);
  const auto recorded = events.Sink().Events();
  ASSERT_EQ(recorded.size(), 1u) << "only the exception line is an event";
  EXPECT_EQ(recorded[0].Source, "Halvora Event Viewer");
  EXPECT_EQ(recorded[0].Type, platform::TEventType::Error);
  EXPECT_EQ(recorded[0].Text.rfind("[Halvora Event Viewer|", 0), 0u) << recorded[0].Text;
  EXPECT_NE(recorded[0].Text.find(">EXCEPTION ] Exception Class: EListError - ServiceStart (Duplicates not allowed)"),
            std::string::npos)
      << recorded[0].Text;
}
