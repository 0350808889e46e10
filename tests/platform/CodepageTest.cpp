// Windows-1252, UTF-16 and the decoding of files handed to us, and the
// shared text primitives.
#include <gtest/gtest.h>

#include "codepage/Codepage.h"

using namespace platform;

TEST(Codepage, SwedishLettersAreE5E4F6InAnsi) {
  EXPECT_EQ(Utf8ToAnsi("åäö ÅÄÖ €"), "\xE5\xE4\xF6 \xC5\xC4\xD6 \x80");
  EXPECT_EQ(Utf8ToAnsi("日"), "?");
  EXPECT_EQ(AnsiToUtf8("\xC5sa \xD6" "berg"), "Åsa Öberg");
}

TEST(Codepage, DecodeTextByMarkThenUtf8ThenAnsi) {
  EXPECT_EQ(DecodeText("\xEF\xBB\xBFÅsa"), "Åsa");
  EXPECT_EQ(DecodeText(std::string("\xFF\xFE\xC5\x00s\x00", 6)), "Ås");
  EXPECT_EQ(DecodeText(std::string("\xFE\xFF\x00\xC5\x00s", 6)), "Ås");
  EXPECT_EQ(DecodeText("Åsa Öberg"), "Åsa Öberg");
  EXPECT_EQ(DecodeText("\xC5sa \xD6" "berg"), "Åsa Öberg");
}

TEST(Codepage, Utf16EncodingRoundTripsAndNamesFoldOnlyAToZ) {
  const std::string text = "Åsa 𝄞 €";
  EXPECT_EQ(Utf16LeToUtf8(Utf8ToUtf16Le(text)), text);
  EXPECT_EQ(Utf16BeToUtf8(Utf8ToUtf16Be(text)), text);
  EXPECT_EQ(Utf8ToUtf16Be("Å"), std::string("\x00\xC5", 2));
  EXPECT_EQ(Utf8ToUtf16Le("\xFF"), "\xFD\xFF");  // invalid UTF-8 becomes U+FFFD
  EXPECT_TRUE(SameTextAZ("MergeMetaData", "mergemetadata"));
  EXPECT_FALSE(SameTextAZ("Åsa", "åsa"));
  EXPECT_FALSE(SameTextAZ("[", "{"));  // 0x5B and 0x7B are no letters
}
