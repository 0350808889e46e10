// The programs that a test starts, in a sanitized build: a sanitizer report
// in their output fails the test that started them, with or without an
// output file of their own, and a report of an earlier run in the same
// output file is not counted again.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"

using namespace std::chrono_literals;
using halvora::test::TChildProcess;

namespace {

// A program that writes AText, as a sanitized program writes its report.
void WriteAsAChild(const std::string& AText, const std::string& AOutputFile) {
  TChildProcess child("/bin/sh", {"-c", "printf '%s\\n' \"$0\" >&2", AText}, AOutputFile);
  ASSERT_NE(child.WaitForExit(10s), -1);
}

}  // namespace

TEST(ChildProcess, ASanitizerReportOfAProgramFailsTheTest) {
  if (!halvora::test::SanitizedBuild) GTEST_SKIP() << "only a sanitized build looks for reports";
  halvora::test::TTempFolder folder;
  static std::string output;
  output = folder / "child.out";
  EXPECT_NONFATAL_FAILURE(WriteAsAChild("x.cpp:1:2: runtime error: negation of -9223372036854775808", ""),
                          "made a sanitizer report");
  EXPECT_NONFATAL_FAILURE(WriteAsAChild("==7==ERROR: AddressSanitizer: heap-buffer-overflow", output),
                          "heap-buffer-overflow");
  // The report above is of the earlier run.
  WriteAsAChild("Logger has been closed down.", output);
}
