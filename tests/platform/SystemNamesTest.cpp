// Who and where the program runs.
#include <gtest/gtest.h>

#include "system/SystemNames.h"

using namespace platform;

TEST(SystemNames, UserAndShortUpperCaseHostName) {
  EXPECT_FALSE(CurrentUserName().empty());
  const std::string host = ComputerName();
  EXPECT_FALSE(host.empty());
  // The host name has at most 15 characters, no dot and no lower-case letter.
  EXPECT_LE(host.size(), 15u);
  EXPECT_EQ(host.find('.'), std::string::npos);
  for (char c : host) EXPECT_FALSE(c >= 'a' && c <= 'z') << host;
}
