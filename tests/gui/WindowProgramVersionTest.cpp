// The two window programs answer --version before Qt starts: without any
// display, where Qt itself would end the program with an error.
#include <gtest/gtest.h>

#include <string>

#include "ServiceProgram.h"
#include "TestEnv.h"
#include "TestSupport.h"
#include "version/Version.h"

using namespace halvora::test;

class WindowProgramVersion : public ::testing::TestWithParam<const char*> {};

TEST_P(WindowProgramVersion, IsAnsweredWithoutADisplay) {
  TTempFolder folder;
  TScopedEnv env;
  env.Set("QT_QPA_PLATFORM", "xcb");
  env.Set("DISPLAY", "");
  env.Set("WAYLAND_DISPLAY", "");
  const auto program = InstallProgram(folder.Path(), GetParam());
  std::string output;
  EXPECT_EQ(RunToEnd(program, {"--version"}, output), 0) << output;
  EXPECT_EQ(output, std::string(GetParam()) + " " + platform::ProgramVersion() + "\n");
}

INSTANTIATE_TEST_SUITE_P(Programs, WindowProgramVersion,
                         ::testing::Values("HalvoraVarminaKlient", "HalvoraVarminaKonfig"),
                         [](const auto& AInfo) { return std::string(AInfo.param); });
