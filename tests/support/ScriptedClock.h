// A fake clock on which a test plays the other side of a job: after each
// sleep of the thread under test, OnSleep runs on that thread, so that a
// script can create or remove files at fixed points of the thread's own
// time, and hour-long waits pass in milliseconds with the same course every
// run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "QTK.BasicThread.h"
#include "QTK.Clock.h"
#include "QTK.DateTime.h"
#include "TestSupport.h"

namespace halvora::test {

class TScriptedClock : public qtk::TFakeClock {
 public:
  // Starts at 2024-10-27 01:30, the night on which summer time ends.
  TScriptedClock() : qtk::TFakeClock(qtk::EncodeDateTime(2024, 10, 27, 1, 30, 0, 0), 0) {}
  // Set before the thread under test starts.
  std::function<void(int64_t AMilliSeconds)> OnSleep;
  void Sleep(int64_t AMilliSeconds) override {
    qtk::TFakeClock::Sleep(AMilliSeconds);
    if (OnSleep) OnSleep(AMilliSeconds);
  }
};

// One step of a script, at a time after the job file appeared:
//   "+.EXT"    creates the job's file with that extension
//   "-.EXT"    removes it
//   "wall+1h"  moves only the wall clock, as the end of summer time would
//   "stop"     asks the thread to stop
// Any other action goes to the test's own handler.
struct TStep {
  int64_t At;
  std::string Action;
};

// Plays AScript against AThread from AClock's OnSleep. AJob is the job's
// path without extension; the script's time starts with the sleep during
// which AJob + AFirstExt first exists, and AStart receives that monotonic
// time (it stays -1 until then). Read AStart only once the thread has ended.
inline void PlayScript(TScriptedClock& AClock, qtk::TBasicThread& AThread, const std::string& AJob,
                       const std::string& AFirstExt, std::vector<TStep> AScript, int64_t& AStart,
                       std::function<void(const std::string& AAction)> AOther = nullptr) {
  AClock.OnSleep = [&AClock, &AThread, AJob, AFirstExt, &AStart, script = std::move(AScript), next = size_t(0),
                    other = std::move(AOther)](int64_t AMilliSeconds) mutable {
    if (AStart < 0) {
      if (!std::filesystem::exists(AJob + AFirstExt)) return;
      AStart = AClock.MonotonicMilliSeconds() - AMilliSeconds;
    }
    const int64_t now = AClock.MonotonicMilliSeconds() - AStart;
    for (; next < script.size() && script[next].At <= now; ++next) {
      const std::string& action = script[next].Action;
      if (action == "stop") {
        AThread.Terminate();
      } else if (action == "wall+1h") {
        AClock.ShiftWallClock(60 * 60 * 1000);
      } else if (action[0] == '+') {
        WriteFileBytes(AJob + action.substr(1), "Status\r\n");
      } else if (action[0] == '-') {
        std::filesystem::remove(AJob + action.substr(1));
      } else if (other) {
        other(action);
      }
    }
  };
}

}  // namespace halvora::test
