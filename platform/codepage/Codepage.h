// Text encodings at the edges of the system, and the few text primitives
// (blanks, A-to-Z case, code points) that every layer shares.
//
// Internal text is UTF-8. Files for device software are written in the
// Windows "ANSI" code page, Windows-1252, because the programs on the other
// side are Windows programs. Files that people and other programs hand to us
// are decoded by byte-order mark, then as UTF-8 when valid, else as 1252.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// UTF-8 to Windows-1252. A character that 1252 cannot hold becomes "?".
// Invalid UTF-8 sequences also become "?".
std::string Utf8ToAnsi(std::string_view AUtf8);

// Windows-1252 bytes to UTF-8. Every byte maps to one character; the five
// bytes that 1252 leaves undefined map to the C1 controls of the same value.
std::string AnsiToUtf8(std::string_view AAnsi);

// Whether the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool IsValidUtf8(std::string_view ABytes);

// UTF-8 as it is, but each byte of a malformed sequence as U+FFFD, so that
// the result is valid UTF-8 whatever the bytes.
std::string ToValidUtf8(std::string_view AUtf8);

// Text of a file handed to us: a UTF-8, UTF-16 LE or UTF-16 BE byte-order
// mark decides (and is dropped); otherwise valid UTF-8 is taken as it is;
// otherwise the bytes are Windows-1252. After a UTF-8 mark, a malformed
// sequence becomes U+FFFD. The result is always valid UTF-8.
std::string DecodeText(std::string_view ABytes);

// UTF-16 LE bytes (no mark) to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16LeToUtf8(std::string_view ABytes);
std::string Utf16BeToUtf8(std::string_view ABytes);

// UTF-8 to UTF-16 bytes (no mark); invalid UTF-8 sequences become U+FFFD.
std::string Utf8ToUtf16Le(std::string_view AUtf8);
std::string Utf8ToUtf16Be(std::string_view AUtf8);

// The text primitives that every layer shares. A blank is any byte from 0
// to U+0020, so control characters trim like spaces; case folding takes the
// letters A to Z only, so that names compare the same in every locale.

// Whether the text holds nothing but blanks (the empty text included).
bool IsBlank(std::string_view AText);
// The text without its leading and trailing blanks.
std::string TrimBlanks(std::string_view AText);
// A to Z lowered; every other byte as it is.
char LowerAZ(char AChar);
char32_t LowerAZ(char32_t ACodePoint);
std::string LowerAZ(std::string_view AText);
// Whether two texts are equal with the letters A to Z folded and every
// other byte compared as it is: the name comparison of INI files and lists.
bool SameTextAZ(std::string_view A, std::string_view B);

// Number of code points in a UTF-8 text (invalid bytes count one each).
size_t CodePointCount(std::string_view AUtf8);

// UTF-8 to code points and back without loss: a byte that is not part of a
// well-formed sequence becomes U+DC00 plus the byte, and turns back into
// that byte, so that names read from disk survive text surgery unchanged.
std::u32string Utf8ToCodePoints(std::string_view AUtf8);
std::string CodePointsToUtf8(std::u32string_view ACodePoints);

}  // namespace platform
