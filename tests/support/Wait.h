// Waiting for an event in a test, with a bound, so that a fault makes the
// test fail instead of hang:
//   ASSERT_TRUE(WaitUntil([&] { return Logged("Job Succeeded"); }, 10s));
//   ASSERT_TRUE(PumpUntil([&] { return manager->ThreadCount() == 0; }, 5s));
// PumpUntil is for the program's main thread while threads end: their end
// handlers run in its dispatcher (platform/thread), which it pumps while it
// waits. WaitUntil only polls.
#pragma once

#include <chrono>
#include <thread>

#include "thread/Thread.h"

namespace halvora::test {

namespace detail {

// Tests ACondition, then takes AStep, until it holds or ATimeout has passed.
template <typename TCondition, typename TStep>
bool WaitWithSteps(TCondition ACondition, std::chrono::milliseconds ATimeout, TStep AStep) {
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  for (;;) {
    if (ACondition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    AStep();
  }
}

}  // namespace detail

// Polls ACondition every 20 ms until it holds or ATimeout has passed;
// whether it held.
template <typename TCondition>
bool WaitUntil(TCondition ACondition, std::chrono::milliseconds ATimeout) {
  return detail::WaitWithSteps(ACondition, ATimeout, [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
}

// The same on the main thread, running queued end handlers and posted
// messages while it waits (at most 10 ms between two tests of ACondition).
template <typename TCondition>
bool PumpUntil(TCondition ACondition, std::chrono::milliseconds ATimeout) {
  return detail::WaitWithSteps(ACondition, ATimeout, [] { platform::CheckSynchronize(10); });
}

}  // namespace halvora::test
