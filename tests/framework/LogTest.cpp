// The logger: headers, depth and call stack, the Send forms, separators,
// trace scopes, blocks, flushing, the target table and the global Log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "LogCapture.h"
#include "FakeClock.h"
#include "QTK.Clock.h"
#include "QTK.Exception.h"
#include "QTK.Log.h"
#include "QTK.Log.Targets.h"
#include "TestEnv.h"
#include "Wait.h"

using namespace qtk;
using halvora::test::TFakeClock;
using namespace std::chrono_literals;
using halvora::test::TCaptureLogTarget;
using halvora::test::TFailingLogTarget;
using halvora::test::TScopedLogCapture;
using halvora::test::WaitUntil;

namespace {

// A polymorphic type, since it has a virtual destructor; the expected lines show the logger
// printing the class name it finds at run time as "of class TManagerThread".
class TManagerThread {
 public:
  virtual ~TManagerThread() = default;
};
// Derived type for showing that the logged class name is the object's dynamic type, even when the
// logger gets it through a base-class reference.
class TPrimeraProducer : public TManagerThread {};

// Each test gets a new TLog with one capture target, and the logger reads a fake clock that does
// not move unless a test advances it, so every header carries the same fixed timestamp.
class LogTest : public ::testing::Test {
 protected:
  // FClock is declared before FScoped, so it is built first and FScoped receives a clock that
  // already exists; the encoded start time is the timestamp expected in every header below.
  LogTest() : FClock(std::make_shared<TFakeClock>(EncodeDateTime(2024, 5, 1, 13, 45, 7, 123), 0)), FScoped(FClock) {
    // Because the capture target is added in the constructor, every line a test logs on FLog also
    // lands in FCapture.
    FLog->AddLogTarget(FCapture);
  }

  // Strips the header from each captured line and keeps what follows it, indentation included,
  // because several tests compare depth by the leading spaces.
  std::vector<std::string> Lines() const {
    std::vector<std::string> result;
    // This assumes each captured Line begins with its Header, so cutting Header.size() characters
    // leaves the indent followed by the payload.
    for (const auto& l : FCapture->Lines()) result.push_back(l.Line.substr(l.Header.size()));
    return result;
  }

  std::shared_ptr<TFakeClock> FClock;
  TScopedClock FScoped;
  std::shared_ptr<TLog> FLog = std::make_shared<TLog>();
  std::shared_ptr<TCaptureLogTarget> FCapture = std::make_shared<TCaptureLogTarget>("CAPTURE", "Halvora");
};

// The level name is padded with spaces, or cut, to exactly ten characters; LogInternalError, for
// example, shows as "LOGINTERNA".
TEST_F(LogTest, EveryLevelHasItsTenCharacterHeader) {
  const std::pair<TLogLevel, const char*> cases[] = {
      {TLogLevel::Error, "ERROR     "},     {TLogLevel::Exception, "EXCEPTION "},
      {TLogLevel::Warning, "WARNING   "},   {TLogLevel::Information, "INFO      "},
      {TLogLevel::EnterMethod, "ENTER     "}, {TLogLevel::ExitMethod, "EXIT      "},
      {TLogLevel::Separator, "SEPARATOR "}, {TLogLevel::LogInternalError, "LOGINTERNA"},
      {TLogLevel::Debug, "DEBUG     "},
  };
  for (const auto& [level, name] : cases) {
    // The capture is cleared for each case, so the single line checked is the one this level
    // produced.
    FCapture->Clear();
    FLog->Send(level, "P");
    ASSERT_EQ(FCapture->Lines().size(), 1u);
    // Header layout: '[' sender name '|' timestamp '>' ten-character level "] ", with one space
    // before the payload.
    EXPECT_EQ(FCapture->Lines()[0].Header, std::string("[Halvora|2024-05-01T13:45:07.123Z>") + name + "] ");
  }
}

TEST_F(LogTest, EachTargetMakesItsOwnHeaderAndBlankNamesGetTheDefault) {
  // A sender name of only blanks counts as blank, so this target's header uses the default name,
  // built from its key in parentheses.
  auto second = std::make_shared<TCaptureLogTarget>("SECOND", "  ");
  FLog->AddLogTarget(second);
  FLog->Send("same payload");
  ASSERT_EQ(second->Lines().size(), 1u);
  EXPECT_EQ(second->Lines()[0].Line, "[QTK.Logger (SECOND)|2024-05-01T13:45:07.123Z>INFO      ] same payload");
  // The same payload reaches both targets, but each target builds its own header from its own
  // sender name.
  EXPECT_EQ(FCapture->Lines()[0].Line, "[Halvora|2024-05-01T13:45:07.123Z>INFO      ] same payload");
}

// Each EnterMethod adds one leading space to later lines, and each ExitMethod removes one. An exit
// at depth zero first writes a Warning, "Logger CallStack unbalanced", then an exit line for
// "Unknown Method Name", and the depth stays at zero.
TEST_F(LogTest, EnterAndExitLinesIndentByDepthAndUnbalancedExitsStayAtZero) {
  TManagerThread manager;
  FLog->EnterMethod(&manager, "Execute");
  FLog->Send("inside");
  // A null caller with an empty method name gives just "+Enter method", with no name and no class.
  FLog->EnterMethod(nullptr, "");
  FLog->Send("deeper");
  FLog->ExitMethod();
  // This exit pops the Execute frame and appends its message after " - ", so it is written back at
  // depth zero.
  FLog->ExitMethod("done");
  // The stack is already empty here, which gives the unbalanced warning at index 6.
  FLog->ExitMethod("extra");
  FLog->Send("after");
  const std::vector<std::string> expected = {
      "+Enter method Execute of class TManagerThread",
      " inside",
      " +Enter method",
      "  deeper",
      " -Exit method",
      "-Exit method Execute of class TManagerThread - done",
      "Logger CallStack unbalanced",
      "-Exit method Unknown Method Name - extra",
      "after",
  };
  EXPECT_EQ(Lines(), expected);
  EXPECT_EQ(FCapture->Lines()[6].Level, TLogLevel::Warning);
}

// This overload of EnterMethod takes a reference and no method name. The exit line still puts the
// empty name between "method" and "of", which gives two spaces.
TEST_F(LogTest, CallerWithoutMessageGivesTwoBlanksBeforeOfClass) {
  const TPrimeraProducer producer;
  const TManagerThread& asBase = producer;
  FLog->EnterMethod(asBase);  // the object's own class, not the declared one
  FLog->ExitMethod("M");
  const std::vector<std::string> expected = {"+Enter method of class TPrimeraProducer",
                                             "-Exit method  of class TPrimeraProducer - M"};
  EXPECT_EQ(Lines(), expected);
}

// Each case calls one Send overload once. A name-and-value form joins its parts with '='. A format
// string is only expanded when arguments are passed, so "Unformatted %s" stays as it is. Text
// inside a Variant is not a format. Empty and Null variants print nothing, a bool prints "True", a
// GUID prints in braces, and arguments beyond what the format uses are ignored.
TEST_F(LogTest, SendFormsWriteTheirPayloads) {
  const TGUID guid = *TGUID::TryParse("0123ABCD-0000-4000-8000-00000000FFFF");
  struct Case {
    std::function<void()> Call;
    TLogLevel Level;
    std::string PayLoad;
  };
  const std::vector<Case> cases = {
      {[&] { FLog->Send(TLogLevel::Warning, "Job %s", "v%d", {"J1", 7}); }, TLogLevel::Warning, "Job J1=v7"},
      {[&] { FLog->Send(TLogLevel::Debug, "alone", "", {}); }, TLogLevel::Debug, "alone"},
      {[&] { FLog->Send(TLogLevel::Error, "Copied %d files", {3}); }, TLogLevel::Error, "Copied 3 files"},
      {[&] { FLog->Send(TLogLevel::Debug, "Key", Variant("%s")); }, TLogLevel::Debug, "Key=%s"},
      {[&] { FLog->Send(TLogLevel::Warning, "Unformatted %s"); }, TLogLevel::Warning, "Unformatted %s"},
      {[&] { FLog->Send("%d%% done", {5}); }, TLogLevel::Information, "5% done"},
      {[&] { FLog->Send("Count", 42); }, TLogLevel::Information, "Count=42"},
      {[&] { FLog->Send("Flag", true); }, TLogLevel::Information, "Flag=True"},
      {[&] { FLog->Send("Empty", Variant()); }, TLogLevel::Information, "Empty="},
      {[&] { FLog->Send("Null", Variant::Null()); }, TLogLevel::Information, "Null="},
      {[&] { FLog->Send("Id", guid); }, TLogLevel::Information, "Id={0123ABCD-0000-4000-8000-00000000FFFF}"},
      {[&] { FLog->Send("100% plain"); }, TLogLevel::Information, "100% plain"},
      {[&] { FLog->Send("Extra args ignored", {1, 2}); }, TLogLevel::Information, "Extra args ignored"},
  };
  for (const auto& c : cases) {
    FCapture->Clear();
    c.Call();
    // The payload is streamed after the assertion so that a failure names the case that broke.
    ASSERT_EQ(FCapture->Lines().size(), 1u) << c.PayLoad;
    EXPECT_EQ(FCapture->Lines()[0].Level, c.Level) << c.PayLoad;
    EXPECT_EQ(FCapture->Lines()[0].PayLoad, c.PayLoad);
  }
}

// Three mismatches each raise EConvertError before anything is written: "%s" with no arguments, a
// string given to "%d", and a value format "%s" with an empty list.
TEST_F(LogTest, FormattedFormsWithUnfitArgumentsFailAndWriteNothing) {
  const std::vector<std::function<void()>> calls = {
      [&] { FLog->Send(TLogLevel::Information, "%s", TVarRecs{}); },
      [&] { FLog->Send("%d", {"text"}); },
      [&] { FLog->Send(TLogLevel::Warning, "m", "%s", {}); },
  };
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_NE(e.Message().find("invalid or incompatible with argument"), std::string::npos);
    }
  }
  // A failed format writes no partial line to any target.
  EXPECT_TRUE(FCapture->Lines().empty());
  // The lock was released: another thread can still log.
  std::thread([&] { FLog->Send("still works"); }).join();
  EXPECT_EQ(FCapture->PayLoads(), std::vector<std::string>{"still works"});
}

// The payload is "Exception Class: <class> - <context> (<what>)" at the Exception level. Passing
// true rethrows the exception, and its type is kept, as EXPECT_THROW with EInOutError shows.
TEST_F(LogTest, ExceptionFormLogsAndReraisesOnlyWhenAsked) {
  try {
    throw EConvertError("bad value");
  } catch (const std::exception& e) {
    FLog->Send("ReadConfig", e, false);
  }
  EXPECT_EQ(FCapture->Lines().at(0).Level, TLogLevel::Exception);
  EXPECT_EQ(FCapture->Lines().at(0).PayLoad, "Exception Class: EConvertError - ReadConfig (bad value)");

  EXPECT_THROW(
      {
        try {
          throw EInOutError("gone");
        } catch (const std::exception& e) {
          FLog->Send("Copy", e, true);
        }
      },
      EInOutError);
  EXPECT_EQ(FCapture->Lines().back().PayLoad, "Exception Class: EInOutError - Copy (gone)");

  // When the logger is disabled, the exception form writes nothing and does not rethrow, even when
  // true is passed.
  FLog->SetEnabled(false);
  FCapture->Clear();
  EXPECT_NO_THROW(FLog->Send("Silent", std::runtime_error("x"), true));
  EXPECT_TRUE(FCapture->Lines().empty());
}

// Dashes pad each separator to 120 characters. An empty or blank tag gives 120 dashes, and "Start"
// gives 114 dashes, a space and the tag (114+1+5=120). A tag of 119 or more characters is written
// alone, with no dash or space.
TEST_F(LogTest, SeparatorsAreOneHundredTwentyCharactersUpToLongTags) {
  const std::string tag119(119, 'x');
  const std::string tag130(130, 'y');
  const std::pair<std::string, std::string> cases[] = {
      {"", std::string(120, '-')},
      {"   ", std::string(120, '-')},
      {"Start", std::string(114, '-') + " Start"},
      {tag119, tag119},
      {tag130, tag130},
  };
  for (const auto& [tag, expected] : cases) {
    FCapture->Clear();
    FLog->SendSeparator(tag);
    ASSERT_EQ(FCapture->Lines().size(), 1u);
    EXPECT_EQ(FCapture->Lines()[0].Level, TLogLevel::Separator);
    EXPECT_EQ(FCapture->Lines()[0].PayLoad, expected) << tag.size();
  }
}

TEST_F(LogTest, TracerWritesItsDurationOnTheFakeClock) {
  TManagerThread manager;
  {
    // Trace writes the enter line at once. When the returned tracer is released at the end of the
    // scope, it writes the exit line.
    const ITracerPtr trace = FLog->Trace(&manager, "Execute");
    ASSERT_TRUE(trace);
    // The fake clock moves only when it is advanced, so both the live duration and the exit line
    // read exactly 1234 ms.
    FClock->Advance(1234);
    EXPECT_EQ(trace->GetCurrentDuration(), 1234);
    FLog->Send("work");
  }
  {
    // No class describes its methods, so the trace text is empty.
    const ITracerPtr trace = FLog->Trace(manager, "AddToLockFile", {"a.rmf", "b"});
    FClock->Advance(5);
  }
  // The argument form shows no method name: its exit line has the same two-space gap as an
  // EnterMethod without a name, followed by the duration.
  const std::vector<std::string> expected = {
      "+Enter method Execute of class TManagerThread",
      " work",
      "-Exit method Execute of class TManagerThread - (1234 ms)",
      "+Enter method of class TManagerThread",
      "-Exit method  of class TManagerThread - (5 ms)",
  };
  EXPECT_EQ(Lines(), expected);
}

// When disabled, both Trace overloads return null and write nothing. Enabling the logger again
// before the check shows that no line was held back for later.
TEST_F(LogTest, TraceWhileDisabledGivesNoTracerAndNoLines) {
  FLog->SetEnabled(false);
  EXPECT_EQ(FLog->Trace(nullptr, "X"), nullptr);
  EXPECT_EQ(FLog->Trace(nullptr, "X", {1}), nullptr);
  FLog->SetEnabled(true);
  EXPECT_TRUE(FCapture->Lines().empty());
}

// The tracer keeps its logger alive. After log.reset(), releasing the tracer still writes the exit
// line, and only then is the logger destroyed, which writes its closing line.
TEST_F(LogTest, TracerKeepsItsLoggerAliveAndItsReleaseNeverThrows) {
  auto failing = std::make_shared<TFailingLogTarget>(TLogLevel::ExitMethod);
  ITracerPtr trace;
  {
    auto log = std::make_shared<TLog>();
    auto capture = std::make_shared<TCaptureLogTarget>();
    log->AddLogTarget(capture);
    // The capture target is added before the failing one, so it receives the exit line before the
    // failing target raises.
    log->AddLogTarget(failing);
    trace = log->Trace(nullptr, "Run");
    log.reset();
    // The failing target's error during the exit line is swallowed inside the tracer's release.
    EXPECT_NO_THROW(trace.reset());
    // The failing target stopped the exit line after the capture target got
    // it; then the logger went and closed down.
    const std::vector<std::string> expected = {"+Enter method Run", "-Exit method Run - (0 ms)",
                                               "Logger has been closed down."};
    EXPECT_EQ(capture->PayLoads(), expected);
  }
}

// TLogMethodScope writes its exit line, with the last constructor argument as the message, whether
// the scope ends normally or by an exception. An error from a target during that write does not
// escape the destructor.
TEST_F(LogTest, MethodScopeWritesItsExitLineHoweverItEndsAndNeverRaisesFromIt) {
  TManagerThread manager;
  { TLogMethodScope scope(FLog, &manager, "Stoppar", "Stoppad"); }
  EXPECT_THROW(
      {
        TLogMethodScope scope(FLog, nullptr, "Load", "Load");
        throw EConvertError("no number");
      },
      EConvertError);
  FLog->AddLogTarget(std::make_shared<TFailingLogTarget>(TLogLevel::ExitMethod));
  // An exception escaping a destructor here would end the program, so EXPECT_NO_THROW checks that
  // the scope swallows it.
  EXPECT_NO_THROW({ TLogMethodScope scope(FLog, nullptr, "Run", "Run"); });
  // This line is written only if the scope's failed exit released the logger's lock.
  FLog->Send("the lock was released");
  const std::vector<std::string> expected = {
      "+Enter method Stoppar of class TManagerThread", "-Exit method Stoppar of class TManagerThread - Stoppad",
      "+Enter method Load", "-Exit method Load - Load", "+Enter method Run", "-Exit method Run - Run",
      "the lock was released"};
  EXPECT_EQ(Lines(), expected);
}

TEST_F(LogTest, TargetFailureReachesTheCallerAndReleasesTheLock) {
  // This target raises only on Warning lines. The capture target, added earlier, has already
  // recorded "w" by the time the error reaches the caller.
  FLog->AddLogTarget(std::make_shared<TFailingLogTarget>(TLogLevel::Warning));
  EXPECT_THROW(FLog->Send(TLogLevel::Warning, "w"), EInOutError);
  // Sending from another thread shows that the lock was released even though Send raised.
  std::thread([&] { FLog->Send("next"); }).join();
  EXPECT_EQ(FCapture->PayLoads(), (std::vector<std::string>{"w", "next"}));
}

// Block writes an enter line, then runs the callable. On an exception it logs it one level deep
// with the context "Failed in log block", writes the exit line with the method name as its
// message, and rethrows.
TEST_F(LogTest, BlockLogsAFailureThenTheExitLineAndPassesItOn) {
  TManagerThread manager;
  EXPECT_THROW(FLog->Block(&manager, "Load", [] { throw EConvertError("no number"); }), EConvertError);
  bool ran = false;
  FLog->Block(nullptr, "Fine", [&] { ran = true; });
  EXPECT_TRUE(ran);
  const std::vector<std::string> expected = {
      "+Enter method Load of class TManagerThread",
      " Exception Class: EConvertError - Failed in log block (no number)",
      "-Exit method Load of class TManagerThread - Load",
      "+Enter method Fine",
      "-Exit method Fine - Fine",
  };
  EXPECT_EQ(Lines(), expected);
}

// Block keeps the logger's lock for the whole callable, so a Send from another thread waits until
// the block's exit line has been written.
TEST_F(LogTest, BlockHoldsTheLockForItsWholeRun) {
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::thread blocker([&] {
    FLog->Block(nullptr, "Hold", [&] {
      inside = true;
      // The waits are bounded at 10 seconds, so a broken test ends instead of hanging the run.
      WaitUntil([&] { return release.load(); }, 10s);
    });
  });
  EXPECT_TRUE(WaitUntil([&] { return inside.load(); }, 10s));
  std::atomic<bool> sending{false};
  std::thread other([&] {
    sending = true;
    FLog->Send("other");
  });
  EXPECT_TRUE(WaitUntil([&] { return sending.load(); }, 10s));
  // The point is that the other line does not get through while the block
  // runs; a wait on a lock shows nothing to wait for, so the other thread
  // gets a while to try.
  std::this_thread::sleep_for(50ms);
  // While the block runs, only its enter line exists; the other thread's line must not be there
  // yet.
  EXPECT_EQ(Lines(), std::vector<std::string>{"+Enter method Hold"});
  release = true;
  blocker.join();
  other.join();
  // Once released, the exit line comes before "other", which proves the other thread was blocked
  // until the block finished.
  const std::vector<std::string> expected = {"+Enter method Hold", "-Exit method Hold - Hold", "other"};
  EXPECT_EQ(Lines(), expected);
}

// Error and Exception lines flush every target, including one whose enabled levels filter the line
// out; a Warning flushes none. The "deaf" target accepts only Debug, so it counts flushes but
// records no lines.
TEST_F(LogTest, ErrorAndExceptionLinesFlushEveryTarget) {
  auto deaf = std::make_shared<TCaptureLogTarget>("DEAF", "Deaf");
  deaf->SetEnabledLogLevels({TLogLevel::Debug});
  FLog->AddLogTarget(deaf);
  FLog->Send(TLogLevel::Warning, "w");
  EXPECT_EQ(deaf->FlushCount(), 0);
  FLog->Send(TLogLevel::Error, "e");
  EXPECT_EQ(deaf->FlushCount(), 1);
  EXPECT_EQ(FCapture->FlushCount(), 1);
  FLog->Send("ctx", std::runtime_error("x"), false);
  EXPECT_EQ(deaf->FlushCount(), 2);
  EXPECT_TRUE(deaf->Lines().empty());
  FLog->SetEnabled(false);  // a change of Enabled flushes too
  EXPECT_EQ(deaf->FlushCount(), 3);
}

// Targets are keyed by name, and case matters. A duplicate key raises EListError and the first
// target stays. Removing an absent key does nothing. Looking up a missing key raises an Exception
// whose message names the key.
TEST_F(LogTest, TargetTableKeysAreCaseSensitiveAndUnique) {
  FLog->AddLogTarget(std::make_shared<TCaptureLogTarget>("FILE", "first"));
  try {
    FLog->AddLogTarget(std::make_shared<TCaptureLogTarget>("FILE", "second"));
    FAIL();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "Duplicates not allowed");
  }
  EXPECT_EQ(FLog->_GetTarget("FILE")->GetSenderName(), "first");
  FLog->AddLogTarget(std::make_shared<TCaptureLogTarget>("file", "lower"));
  // The three targets are CAPTURE from the fixture, FILE, and file.
  EXPECT_EQ(FLog->TargetCount(), 3);
  FLog->RemoveLogTarget("FILE");
  FLog->RemoveLogTarget("absent");
  EXPECT_FALSE(FLog->TargetExists("FILE"));
  EXPECT_TRUE(FLog->TargetExists("file"));
  try {
    FLog->_GetTarget("FILE");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "QTK.Logger LogTarget FILE not found");
  }
}

// An inactive target gets no lines, and its indent does not move, while the active capture target
// goes one level deep.
TEST_F(LogTest, InactiveTargetWritesNothingAndKeepsItsDepth) {
  auto quiet = std::make_shared<TCaptureLogTarget>("QUIET", "Quiet");
  quiet->SetActive(false);
  FLog->AddLogTarget(quiet);
  FLog->EnterMethod(nullptr, "A");
  EXPECT_TRUE(quiet->Lines().empty());
  EXPECT_EQ(quiet->CurrentIndent(), 0);
  EXPECT_EQ(FCapture->CurrentIndent(), 1);
}

// Each of 4 threads runs 200 iterations. Each iteration writes an enter line, a send and an exit
// line when the trace is released at the end of the loop body, so 4*200*3 = 2400 lines are
// expected.
TEST_F(LogTest, ConcurrentLinesStayWholeAndPaired) {
  constexpr int Threads = 4;
  constexpr int PerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < PerThread; ++i) {
        auto trace = FLog->Trace(nullptr, "T" + std::to_string(t));
        FLog->Send("thread %d line %d", {t, i});
      }
    });
  for (auto& th : threads) th.join();
  const auto lines = FCapture->Lines();
  EXPECT_EQ(lines.size(), size_t{Threads * PerThread * 3});
  // A depth of zero after all threads finish shows that every enter was matched by an exit, even
  // with threads interleaving.
  EXPECT_EQ(FCapture->CurrentIndent(), 0);
  FLog->ExitMethod();
  // The extra exit finds an empty stack, and its warning is the first line after the 2400, at
  // index lines.size().
  EXPECT_EQ(FCapture->Lines()[lines.size()].PayLoad, "Logger CallStack unbalanced");
}

// The global Log has a DEBUGSTR target from start-up, with the default sender name built from its
// key. A TTracer built with only a caller writes through Log as "Unknown Method Name".
TEST(GlobalLog, HoldsTheDebuggerOutputTargetFromStartUp) {
  ASSERT_TRUE(Log());
  EXPECT_TRUE(Log()->TargetExists("DEBUGSTR"));
  EXPECT_EQ(Log()->_GetTarget("DEBUGSTR")->GetSenderName(), "QTK.Logger (DEBUGSTR)");
  TScopedLogCapture capture;
  TManagerThread manager;
  { TTracer tracer(&manager); }  // a tracer made on its own writes through the global Log
  EXPECT_TRUE(capture.Target().Contains("-Exit method Unknown Method Name - ("));
}

TEST(GlobalLogDeathTest, ClosesDownAtExitAndIgnoresLateCalls) {
  // The threadsafe style runs the child as a new run of this test program.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child, a new run of this program, writes the debugger output that
  // the test reads only when asked to: its standard error is no terminal.
  halvora::test::TScopedEnv env;
  env.Set("HALVORA_DEBUG_OUTPUT", "1");
  // The child logs once and shuts down, which writes the closing line. A Send and a second
  // ShutdownLog afterwards must write nothing, because the pattern requires the closing line at
  // the very end of the output.
  EXPECT_EXIT(
      {
        Log()->Send("before the end");
        ShutdownLog();
        Log()->Send("after the end");
        ShutdownLog();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "before the end.*\n.*Logger has been closed down\\.\n$");
}

TEST(GlobalLogDeathTest, AThreadThatLogsWhileTheProgramEndsIsSafe) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child, a new run of this program, writes the debugger output that
  // the test reads only when asked to: its standard error is no terminal.
  halvora::test::TScopedEnv env;
  env.Set("HALVORA_DEBUG_OUTPUT", "1");
  // The worker sends in a loop while the main thread calls ShutdownLog. The child must then see 50
  // more Sends return from the closed logger and exit with 0, having written the closing line.
  EXPECT_EXIT(
      {
        std::atomic<bool> stop{false};
        std::atomic<int> sent{0};
        std::thread worker([&] {
          while (!stop) {
            Log()->Send(TLogLevel::Debug, "still working");
            ++sent;
          }
        });
        // A worker that stops logging ends the child with 1 instead of
        // hanging it.
        if (!WaitUntil([&] { return sent >= 50; }, 10s)) std::exit(1);
        ShutdownLog();
        // The worker goes on logging into the closed logger.
        const int closedAt = sent;
        if (!WaitUntil([&] { return sent >= closedAt + 50; }, 10s)) std::exit(1);
        stop = true;
        worker.join();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "Logger has been closed down\\.");
}

}  // namespace
