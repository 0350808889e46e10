// The event-log target: which lines become events and of which type, the
// source it writes to, when that source is opened, and the registration of
// the source in the registry store.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "EventCapture.h"
#include "FakeClock.h"
#include "QTK.Clock.h"
#include "QTK.Exception.h"
#include "QTK.Log.Targets.h"
#include "QTK.Log.h"
#include "TestEnv.h"
#include "TestProcess.h"
#include "TestSupport.h"
#include "paths/Paths.h"
#include "registry/Registry.h"

using namespace qtk;
using halvora::test::TFakeClock;
using halvora::test::TScopedEventSink;
using platform::TEventType;
namespace fs = std::filesystem;

namespace {

// Fixture that fixes time and captures events. FClock is a fake clock at a set instant, and
// FScoped puts it in force, so every header below carries 13:45:07.123. FEvents records what the
// target writes, so tests read events back instead of using the system log. Members are built in
// declaration order, so the clock is in place before FLog and any target exists.
class EventLogTarget : public ::testing::Test {
 protected:
  EventLogTarget() : FClock(std::make_shared<TFakeClock>(EncodeDateTime(2024, 5, 1, 13, 45, 7, 123), 0)), FScoped(FClock) {}

  std::shared_ptr<TFakeClock> FClock;
  TScopedClock FScoped;
  TScopedEventSink FEvents;
  std::shared_ptr<TLog> FLog = std::make_shared<TLog>();
};

}  // namespace

// The target keeps its default levels. Of the seven calls, only the warning, the exception and the
// error become events. Information, separator, debug, enter and exit lines are filtered out before
// the target writes anything.
TEST_F(EventLogTarget, OnlyWarningsErrorsAndExceptionsBecomeEventsWithTheirHeader) {
  FLog->AddEventViewerTarget("EVENT", "Halvora Event Viewer", false);
  FLog->EnterMethod(nullptr, "Produce");
  FLog->Send("Startar Halvora");
  FLog->Send(TLogLevel::Warning, "Disk nearly full");
  FLog->SendSeparator("Service Started");
  FLog->Send(TLogLevel::Debug, "detail");
  FLog->Send("ServiceStart", EConvertError("bad value"), false);
  FLog->Send(TLogLevel::Error, "Job failed");
  FLog->ExitMethod("Produce");

  // The index checks below assume events come back in the order they were written.
  const auto events = FEvents.Sink().Events();
  ASSERT_EQ(events.size(), 3u);
  // No indentation: the enter line that came before never reached the target.
  EXPECT_EQ(events[0].Text, "[Halvora Event Viewer|2024-05-01T13:45:07.123Z>WARNING   ] Disk nearly full");
  EXPECT_EQ(events[0].Type, TEventType::Warning);
  // An exception is written as "Exception Class: <class> - <context> (<message>)" and gets the
  // Error type, like a plain error.
  EXPECT_EQ(events[1].Text,
            "[Halvora Event Viewer|2024-05-01T13:45:07.123Z>EXCEPTION ] Exception Class: EConvertError - "
            "ServiceStart (bad value)");
  EXPECT_EQ(events[1].Type, TEventType::Error);
  EXPECT_EQ(events[2].Type, TEventType::Error);
  // Every event is filed under the configured name as its source, not under the target's code.
  for (const auto& e : events) EXPECT_EQ(e.Source, "Halvora Event Viewer");
}

// With every level enabled, each of the nine sends yields exactly one event. The table pairs each
// level with the type it must map to, in send order, so events[i] lines up with cases[i].
TEST_F(EventLogTarget, EveryLevelHasItsEventTypeWhenEnabled) {
  auto target = std::make_shared<TEventLogTarget>("EVENT", "Halvora Event Viewer", false);
  target->SetEnabledLogLevels(TLogLevels::All());
  FLog->AddLogTarget(target);
  const std::pair<TLogLevel, TEventType> cases[] = {
      {TLogLevel::Error, TEventType::Error},
      {TLogLevel::Exception, TEventType::Error},
      {TLogLevel::Warning, TEventType::Warning},
      {TLogLevel::Information, TEventType::Information},
      {TLogLevel::EnterMethod, TEventType::Information},
      {TLogLevel::ExitMethod, TEventType::Information},
      {TLogLevel::Separator, TEventType::Information},
      {TLogLevel::LogInternalError, TEventType::Error},
      {TLogLevel::Debug, TEventType::Information},
  };
  // The payload is the same for every send; only the level varies.
  for (const auto& [level, type] : cases) FLog->Send(level, "P");
  const auto events = FEvents.Sink().Events();
  ASSERT_EQ(events.size(), std::size(cases));
  for (size_t i = 0; i < events.size(); ++i)
    EXPECT_EQ(events[i].Type, cases[i].second) << LogLevelName(cases[i].first);
}

// A name that trims to blank falls back to "QTK.Logger" as the event source. The header inside the
// text shows the fallback with the target code in parentheses, "QTK.Logger (EVENT)".
TEST_F(EventLogTarget, ABlankNameWritesToTheDefaultSource) {
  FLog->AddEventViewerTarget("EVENT", "  ", false);
  FLog->Send(TLogLevel::Warning, "W");
  const auto events = FEvents.Sink().Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Source, "QTK.Logger");
  EXPECT_EQ(events[0].Text, "[QTK.Logger (EVENT)|2024-05-01T13:45:07.123Z>WARNING   ] W");
}

// The source opens lazily. An information line is filtered out and opens nothing. The first
// warning opens the source and the second reuses it, so Opened() holds one entry. Closed() is
// checked only after the block, when both the log's reference and the local one are gone, and then
// the source is closed exactly once.
TEST_F(EventLogTarget, TheSourceIsOpenedAtTheFirstEventAndClosedWithTheTarget) {
  {
    auto target = std::make_shared<TEventLogTarget>("EVENT", "Halvora Event Viewer", false);
    FLog->AddLogTarget(target);
    FLog->Send("information only");
    EXPECT_TRUE(FEvents.Sink().Opened().empty());
    FLog->Send(TLogLevel::Warning, "first");
    FLog->Send(TLogLevel::Warning, "second");
    EXPECT_EQ(FEvents.Sink().Opened().size(), 1u);
    EXPECT_EQ(FEvents.Sink().Closed(), 0);
    FLog->RemoveLogTarget("EVENT");
  }
  EXPECT_EQ(FEvents.Sink().Closed(), 1);
  EXPECT_EQ(FEvents.Sink().Events().size(), 2u);

  // A target that never receives an event never opens its source.
  { TEventLogTarget unused("EVENT", "Halvora Event Viewer", false); }
  // Still one entry: building and destroying a target that received nothing opened no second
  // source.
  EXPECT_EQ(FEvents.Sink().Opened().size(), 1u);
}

// RefuseOpens(1) makes the sink reject one open. The first error is dropped, not queued. The next
// send tries the open again and succeeds, so only the second event is recorded.
TEST_F(EventLogTarget, ASourceThatCannotBeOpenedLosesTheEventAndIsTriedAgain) {
  FEvents.Sink().RefuseOpens(1);
  FLog->AddEventViewerTarget("EVENT", "Halvora Event Viewer", false);
  FLog->Send(TLogLevel::Error, "lost");
  FLog->Send(TLogLevel::Error, "kept");
  const auto events = FEvents.Sink().Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].Text.find("kept"), std::string::npos);
}

// SetUp points the registry store at a folder inside the temporary directory through the
// environment, so registration writes there. Key builds the path under which one sender's
// registration is stored.
class EventSourceRegistration : public ::testing::Test {
 protected:
  void SetUp() override { FEnv.Set("HALVORA_REGISTRY_ROOT", FTmp / "hklm"); }
  static std::string Key(const std::string& ASender) {
    return "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\" + ASender;
  }
  halvora::test::TTempFolder FTmp;
  halvora::test::TScopedEnv FEnv;
  TScopedEventSink FEvents;
};

// Passing true as the third argument registers the source while the target is built. The key is
// named after the sender name. A blank name therefore registers under "QTK.Logger (EVENT)", code
// included, while writing events uses plain "QTK.Logger" as the source. EventMessageFile must
// equal the running executable's path.
TEST_F(EventSourceRegistration, RecordsTheProgramAsMessageFileUnderTheSenderName) {
  const std::pair<const char*, const char*> cases[] = {
      {"Halvora Event Viewer", "Halvora Event Viewer"},
      {"", "QTK.Logger (EVENT)"},
  };
  for (const auto& [name, sender] : cases) {
    TEventLogTarget target("EVENT", name, true);
    auto key = platform::TRegistryKey::Open(platform::THive::LocalMachine, Key(sender), false, false);
    ASSERT_TRUE(key) << sender;
    EXPECT_EQ(key->ReadString("EventMessageFile"), platform::ExecutablePath());
    EXPECT_EQ(key->ReadInteger("TypesSupported"), 7u);
  }
  // Registering opens no source.
  EXPECT_TRUE(FEvents.Sink().Opened().empty());
}

// The registry folder is made read-only and the add runs in a child process as an ordinary user.
// Registration must fail with the administrative-rights message, leave no target behind and write
// nothing into the folder. The child's return code tells which outcome occurred, as the failure
// message lists.
TEST_F(EventSourceRegistration, WithoutRootNoTargetResults) {
  fs::create_directories(FTmp.Path() / "hklm");
  fs::permissions(FTmp.Path() / "hklm", fs::perms(0555));
  // Others need read and execute on the temporary folder so the child can reach the hklm folder
  // inside it.
  fs::permissions(FTmp.Path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  const int result = halvora::test::RunAsOrdinaryUser([] {
    auto log = std::make_shared<TLog>();
    try {
      log->AddEventViewerTarget("EVENT", "Halvora Event Viewer", true);
    } catch (const Exception& e) {
      if (e.Message() != "Error updating the registry. This action requires administrative rights.") return 2;
      return log->TargetExists("EVENT") ? 3 : 0;
    }
    return 1;
  });
  EXPECT_EQ(result, 0) << "1: registered without root, 2: another message, 3: the target was added";
  EXPECT_TRUE(fs::is_empty(FTmp.Path() / "hklm"));
}
