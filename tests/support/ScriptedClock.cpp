// The scripted clock of the producer tests.
#include "ScriptedClock.h"

#include <filesystem>
#include <utility>

#include "QTK.DateTime.h"
#include "TestSupport.h"

namespace halvora::test {

// A real pause of 0 microseconds is passed, so the producer's sleeps take no real time.
TScriptedClock::TScriptedClock() : TFakeClock(qtk::EncodeDateTime(2024, 10, 27, 1, 30, 0, 0), 0) {}

void TScriptedClock::Play(qtk::TBasicThread& AThread, const std::string& AJobBase, const std::string& AStartExt,
                          std::vector<TStep> ASteps, std::function<void(const std::string& AAction)> AOther,
                          std::function<void()> AOnStart) {
  FThread = &AThread;
  FJobBase = AJobBase;
  FStartFile = AJobBase + AStartExt;
  FSteps = std::move(ASteps);
  // Play resets the cursor and the start mark, so a clock can play a new script.
  FNext = 0;
  FStart = -1;
  FOther = std::move(AOther);
  FOnStart = std::move(AOnStart);
}

int64_t TScriptedClock::Elapsed() { return MonotonicMilliSeconds() - FStart; }

void TScriptedClock::Sleep(int64_t AMilliSeconds) {
  TFakeClock::Sleep(AMilliSeconds);
  // Before Play, FStartFile is empty and a sleep only moves the clock.
  if (FStartFile.empty()) return;
  if (FStart < 0) {
    if (!std::filesystem::exists(FStartFile)) return;
    // The start is set back by the sleep just made: a 1000 ms sleep after which the start file is
    // found at monotonic 5000 gives FStart 4000.
    FStart = MonotonicMilliSeconds() - AMilliSeconds;
    if (FOnStart) FOnStart();
  }
  const int64_t now = MonotonicMilliSeconds() - FStart;
  // All steps due by now run in list order; a step not yet due stops the loop, so the steps must
  // be sorted by At.
  for (; FNext < FSteps.size() && FSteps[FNext].At <= now; ++FNext) {
    const std::string& action = FSteps[FNext].Action;
    if (action == "stop") {
      FThread->Terminate();
    } else if (action.starts_with("wall+") && action.ends_with("h")) {
      // "wall+1h": std::stoll("1h") reads 1, so the wall clock moves 3 600 000 ms.
      ShiftWallClock(std::stoll(action.substr(5)) * 60 * 60 * 1000);
    } else if (action[0] == '+') {
      // For example, "+.done" writes AJobBase + ".done" holding "Status\r\n".
      WriteFileBytes(FJobBase + action.substr(1), "Status\r\n");
    } else if (action[0] == '-') {
      std::filesystem::remove(FJobBase + action.substr(1));
    } else if (FOther) {
      FOther(action);
    }
  }
}

}  // namespace halvora::test
