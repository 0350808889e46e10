// The stop signals of a desktop program: caught and turned into a readable
// descriptor, the process going on.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include "system/StopSignals.h"

using namespace platform;

TEST(StopSignals, EachStopSignalMakesTheHandleReadableInsteadOfEndingTheProcess) {
  const int handle = StopSignalHandle();
  EXPECT_EQ(StopSignalHandle(), handle);
  EXPECT_FALSE(TakeStopSignals());
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    ASSERT_EQ(::raise(signal), 0);
    pollfd entry{handle, POLLIN, 0};
    EXPECT_EQ(::poll(&entry, 1, 5000), 1) << signal;
    EXPECT_TRUE(TakeStopSignals()) << signal;
    EXPECT_FALSE(TakeStopSignals()) << "taken once";
  }
}
