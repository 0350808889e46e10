// The clock of the producer tests that play device software: every sleep of
// the producer moves the fake clock on and then plays the steps of a script
// that have come due, so that an hour passes in milliseconds and every run
// takes the same course.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "QTK.Clock.h"

namespace halvora::test {

// One step of a script, at a time after it started: "+.EXT" creates the
// job's file with that extension, "-.EXT" removes it, "wall+Nh" moves only
// the wall clock N hours on, as a change of summer time would; any other
// action goes to the script's own handler.
struct TStep {
  int64_t At;
  std::string Action;
};

class TScriptedClock : public qtk::TFakeClock {
 public:
  TScriptedClock();

  // Plays ASteps against the files AJobBase + extension. The script starts
  // at the first sleep after which AJobBase + AStartExt exists, its times
  // counted from the beginning of that sleep; AOnStart runs then. Called
  // before the producer runs.
  void Play(const std::string& AJobBase, const std::string& AStartExt, std::vector<TStep> ASteps,
            std::function<void(const std::string& AAction)> AOther, std::function<void()> AOnStart = nullptr);
  // Milliseconds since the script started. Read once the producer has ended.
  int64_t Elapsed();

  void Sleep(int64_t AMilliSeconds) override;

 private:
  // Written and read by the sleeping producer thread only while it runs.
  std::string FJobBase;
  std::string FStartFile;
  std::vector<TStep> FSteps;
  size_t FNext = 0;
  int64_t FStart = -1;
  std::function<void(const std::string&)> FOther;
  std::function<void()> FOnStart;
};

}  // namespace halvora::test
