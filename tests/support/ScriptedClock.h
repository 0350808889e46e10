// The clock of the producer tests that play device software: every sleep of
// the producer moves the fake clock on and then plays the steps of a script
// that have come due, on the producer's own thread, so that an hour passes
// in milliseconds and every run takes the same course.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "QTK.BasicThread.h"
#include "FakeClock.h"
#include "QTK.Clock.h"

namespace halvora::test {

// A minute of a script's time, in milliseconds.
inline constexpr int64_t Minute = 60 * 1000;

// One step of a script, at a time after it started:
//   "+.EXT"    creates the job's file with that extension
//   "-.EXT"    removes it
//   "wall+Nh"  moves only the wall clock N hours on, as the end of summer
//              time would
//   "stop"     asks the thread under test to stop
// Any other action goes to the script's own handler.
struct TStep {
  int64_t At;
  std::string Action;
};

class TScriptedClock : public TFakeClock {
 public:
  // Starts at 2024-10-27 01:30, the night on which summer time ends.
  TScriptedClock();

  // Plays ASteps against AThread and the files AJobBase + extension. The
  // script starts at the first sleep after which AJobBase + AStartExt
  // exists, its times counted from the beginning of that sleep; AOnStart
  // runs then. Called before AThread starts.
  void Play(qtk::TBasicThread& AThread, const std::string& AJobBase, const std::string& AStartExt,
            std::vector<TStep> ASteps, std::function<void(const std::string& AAction)> AOther = nullptr,
            std::function<void()> AOnStart = nullptr);
  // Milliseconds since the script started. Read once the thread has ended.
  int64_t Elapsed();

  void Sleep(int64_t AMilliSeconds) override;

 private:
  // Written before the thread under test starts, then used only by it.
  qtk::TBasicThread* FThread = nullptr;
  std::string FJobBase;
  std::string FStartFile;
  std::vector<TStep> FSteps;
  size_t FNext = 0;
  int64_t FStart = -1;
  std::function<void(const std::string&)> FOther;
  std::function<void()> FOnStart;
};

}  // namespace halvora::test
