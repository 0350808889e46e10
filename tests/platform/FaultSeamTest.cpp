// The crash seam: the named point, at its n-th arrival, ends the process as
// kill -9 does; any other point, or none named, goes by.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "system/FaultSeam.h"

TEST(FaultSeamDeathTest, TheNamedArrivalIsKilledAsByKillMinusNine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("HALVORA_FAULT_AT", "handover-locked#2", 1);
        platform::FaultPoint("handover-image-moved");
        platform::FaultPoint("handover-locked");
        platform::FaultPoint("handover-lock");
        platform::FaultPoint("handover-locked");
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGKILL), "fault seam: killed at handover-locked");
  // Unset, no point kills.
  EXPECT_EXIT(
      {
        ::unsetenv("HALVORA_FAULT_AT");
        platform::FaultPoint("handover-locked");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
