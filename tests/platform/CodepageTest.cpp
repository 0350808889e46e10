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

// Whatever follows a mark, the text is valid UTF-8: each byte of a malformed
// sequence becomes U+FFFD.
TEST(Codepage, DecodedTextIsValidUtf8WhateverTheBytes) {
  const struct {
    std::string Bytes;
    std::string Text;
  } cases[] = {
      {"\xEF\xBB\xBF\xC5sa", "\uFFFDsa"},
      {"\xEF\xBB\xBF\xC3\x85sa \xFF\xC3", "\u00C5sa \uFFFD\uFFFD"},
      {"\xEF\xBB\xBF\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"\xEF\xBB\xBF\xC0\xAF", "\uFFFD\uFFFD"},          // an overlong "/"
      {std::string("\xFF\xFE\x00\xD8", 4), "\uFFFD"},        // an unpaired surrogate
      {"\xEF\xBB\xBF", ""},
  };
  for (const auto& c : cases) {
    const std::string text = DecodeText(c.Bytes);
    EXPECT_EQ(text, c.Text) << c.Bytes;
    EXPECT_TRUE(IsValidUtf8(text)) << c.Bytes;
  }
  EXPECT_EQ(ToValidUtf8("Åsa"), "Åsa");
  EXPECT_EQ(ToValidUtf8("\xE5sa\x80"), "\uFFFDsa\uFFFD");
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
