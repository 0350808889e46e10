// The locked log file and the rename that never replaces.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TestSupport.h"
#include "logfile/LogFile.h"

using halvora::test::ReadFileBytes;
using halvora::test::TTempFolder;
using halvora::test::WriteFileBytes;

TEST(LockedLogFile, OneWriterAtATimeWhileOthersMayRead) {
  TTempFolder temp;
  const std::string name = temp / "x.log";
  {
    platform::TLockedLogFile first(name);
    first.Append("abc");
    try {
      platform::TLockedLogFile second(name);
      FAIL() << "second writer opened the file";
    } catch (const platform::LogFileError& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos);
    }
    EXPECT_EQ(ReadFileBytes(name), "abc");  // a reader is not refused
    first.Append("def");
    EXPECT_EQ(first.Size(), 6u);
  }
  platform::TLockedLogFile again(name);  // the lock went with the first file
  again.Append("g");
  EXPECT_EQ(ReadFileBytes(name), "abcdefg");
}

TEST(LockedLogFile, MissingFolderFailsWithTheReason) {
  TTempFolder temp;
  EXPECT_THROW(platform::TLockedLogFile(temp / "no/such/x.log"), platform::LogFileError);
}

