// The text encodings at the system's edges, and the text primitives that
// every layer shares. The conversions are done by table, not by iconv or the
// C library's locale, so that they hold no state between threads and give the
// same bytes on every machine whatever its locale. Malformed input is never
// fatal: it becomes "?" on the way to Windows-1252 and U+FFFD on the way to
// UTF-16.
#include "codepage/Codepage.h"

#include <cstdint>

namespace platform {
namespace {

// Code points of the bytes 0x80 to 0x9F. The undefined five map to the C1
// control of the same number, as Windows' own conversion does.
constexpr char32_t kHigh1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void AppendUtf8(std::string& AOut, char32_t c) {
  if (c < 0x80) {
    AOut += static_cast<char>(c);
  } else if (c < 0x800) {
    AOut += static_cast<char>(0xC0 | (c >> 6));
    AOut += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    AOut += static_cast<char>(0xE0 | (c >> 12));
    AOut += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    AOut += static_cast<char>(0xF0 | (c >> 18));
    AOut += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    AOut += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one code point at APos; returns false (and advances by one byte)
// on a malformed sequence.
bool NextCodePoint(std::string_view s, size_t& APos, char32_t& AOut) {
  // An ASCII byte is its own code point and needs no further checks.
  const auto b0 = static_cast<uint8_t>(s[APos]);
  if (b0 < 0x80) {
    AOut = b0;
    ++APos;
    return true;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // The lead byte gives the length, its payload bits and the smallest code point that length may
  // hold. A continuation byte (10xxxxxx) or a byte from 0xF8 up cannot lead, so it is malformed.
  if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
  else { ++APos; return false; }
  // A sequence cut off by the end of the text is malformed. Advancing one byte lets each following
  // byte be tried on its own, so each byte of it gets its own replacement.
  if (APos + len > s.size()) { ++APos; return false; }
  for (int i = 1; i < len; ++i) {
    const auto b = static_cast<uint8_t>(s[APos + i]);
    if ((b & 0xC0) != 0x80) { ++APos; return false; }
    cp = (cp << 6) | (b & 0x3F);
  }
  // This rejects overlong forms (C0 80 decodes to 0, below the minimum 0x80), values above
  // U+10FFFF and surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++APos; return false; }
  APos += len;
  AOut = cp;
  return true;
}

template <bool BigEndian>
std::string Utf16ToUtf8(std::string_view b) {
  std::string out;
  out.reserve(b.size());
  auto unit = [&](size_t i) -> char16_t {
    // BigEndian only swaps which of the unit's two bytes is the high one.
    const auto lo = static_cast<uint8_t>(b[i + (BigEndian ? 1 : 0)]);
    const auto hi = static_cast<uint8_t>(b[i + (BigEndian ? 0 : 1)]);
    return static_cast<char16_t>(lo | (hi << 8));
  };
  // A unit needs two bytes, so a final odd byte is never read.
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    char32_t c = unit(i);
    // A high surrogate followed by a low one makes one code point. For example, D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = U+1F600, and i skips the low unit. Without a low unit, the
    // high one becomes U+FFFD and the next unit is decoded on its own.
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < b.size()) {
      const char32_t c2 = unit(i + 2);
      if (c2 >= 0xDC00 && c2 <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (c2 - 0xDC00);
        i += 2;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

template <bool BigEndian>
std::string Utf8ToUtf16(std::string_view s) {
  std::string out;
  // Each input byte yields at most two output bytes: four-byte UTF-8 yields a four-byte pair, and
  // a malformed byte yields U+FFFD in two bytes.
  out.reserve(s.size() * 2);
  auto unit = [&](char32_t u) {
    const auto lo = static_cast<char>(u & 0xFF);
    const auto hi = static_cast<char>((u >> 8) & 0xFF);
    out += BigEndian ? hi : lo;
    out += BigEndian ? lo : hi;
  };
  size_t pos = 0;
  while (pos < s.size()) {
    char32_t c = 0;
    if (!NextCodePoint(s, pos, c)) c = 0xFFFD;
    // Beyond U+FFFF the pair is built in reverse. For example, U+1F600 minus 0x10000 is 0xF600,
    // which gives D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
    if (c >= 0x10000) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

}  // namespace

std::string Utf8ToAnsi(std::string_view AUtf8) {
  std::string out;
  out.reserve(AUtf8.size());
  size_t pos = 0;
  while (pos < AUtf8.size()) {
    char32_t c = 0;
    if (!NextCodePoint(AUtf8, pos, c)) {
      out += '?';
      continue;
    }
    // ASCII and U+00A0 to U+00FF have the same values in 1252 and Unicode, so the byte is the code
    // point.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out += static_cast<char>(c);
      continue;
    }
    char mapped = '?';
    // Any other code point is looked up in the table, and its index i gives the byte 0x80 + i.
    // Without a match it becomes "?".
    for (int i = 0; i < 32; ++i) {
      if (kHigh1252[i] == c) {
        mapped = static_cast<char>(0x80 + i);
        break;
      }
    }
    out += mapped;
  }
  return out;
}

std::string AnsiToUtf8(std::string_view AAnsi) {
  std::string out;
  out.reserve(AAnsi.size() + AAnsi.size() / 8);
  for (char ch : AAnsi) {
    const auto b = static_cast<uint8_t>(ch);
    // Bytes 0x80 to 0x9F go through the table. From 0xA0 up, the byte value is the code point and
    // is encoded as two UTF-8 bytes.
    if (b < 0x80) out += ch;
    else if (b < 0xA0) AppendUtf8(out, kHigh1252[b - 0x80]);
    else AppendUtf8(out, b);
  }
  return out;
}

bool IsValidUtf8(std::string_view ABytes) {
  size_t pos = 0;
  char32_t c = 0;
  while (pos < ABytes.size()) {
    if (!NextCodePoint(ABytes, pos, c)) return false;
  }
  return true;
}

std::string Utf16LeToUtf8(std::string_view ABytes) { return Utf16ToUtf8<false>(ABytes); }
std::string Utf16BeToUtf8(std::string_view ABytes) { return Utf16ToUtf8<true>(ABytes); }
std::string Utf8ToUtf16Le(std::string_view AUtf8) { return Utf8ToUtf16<false>(AUtf8); }
std::string Utf8ToUtf16Be(std::string_view AUtf8) { return Utf8ToUtf16<true>(AUtf8); }

std::string ToValidUtf8(std::string_view AUtf8) {
  // Text that is already valid is copied unchanged, without the decode loop.
  if (IsValidUtf8(AUtf8)) return std::string(AUtf8);
  std::string out;
  out.reserve(AUtf8.size() + AUtf8.size() / 2);
  size_t pos = 0;
  while (pos < AUtf8.size()) {
    char32_t c = 0;
    if (!NextCodePoint(AUtf8, pos, c)) c = 0xFFFD;
    AppendUtf8(out, c);
  }
  return out;
}

std::string DecodeText(std::string_view ABytes) {
  // A byte-order mark outranks the validity test. After a UTF-8 mark the rest is repaired rather
  // than rejected.
  if (ABytes.starts_with("\xEF\xBB\xBF")) return ToValidUtf8(ABytes.substr(3));
  if (ABytes.starts_with("\xFF\xFE")) return Utf16LeToUtf8(ABytes.substr(2));
  if (ABytes.starts_with("\xFE\xFF")) return Utf16BeToUtf8(ABytes.substr(2));
  if (IsValidUtf8(ABytes)) return std::string(ABytes);
  // 1252 maps every byte to a character, so this last fallback also yields valid UTF-8.
  return AnsiToUtf8(ABytes);
}

bool IsBlank(std::string_view AText) {
  for (const char c : AText)
    if (static_cast<unsigned char>(c) > 0x20) return false;
  return true;
}

std::string TrimBlanks(std::string_view AText) {
  size_t first = 0;
  size_t last = AText.size();
  while (first < last && static_cast<unsigned char>(AText[first]) <= 0x20) ++first;
  while (last > first && static_cast<unsigned char>(AText[last - 1]) <= 0x20) --last;
  return std::string(AText.substr(first, last - first));
}

// Only ASCII letters change. Bytes of multi-byte UTF-8 are all 0x80 or above and stay as they are.
char LowerAZ(char AChar) { return (AChar >= 'A' && AChar <= 'Z') ? static_cast<char>(AChar - 'A' + 'a') : AChar; }

char32_t LowerAZ(char32_t ACodePoint) {
  return (ACodePoint >= U'A' && ACodePoint <= U'Z') ? ACodePoint - U'A' + U'a' : ACodePoint;
}

std::string LowerAZ(std::string_view AText) {
  std::string out(AText);
  for (char& c : out) c = LowerAZ(c);
  return out;
}

bool SameTextAZ(std::string_view A, std::string_view B) {
  // Folding keeps lengths, so texts of different lengths can never match.
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (LowerAZ(A[i]) != LowerAZ(B[i])) return false;
  return true;
}

size_t CodePointCount(std::string_view AUtf8) {
  size_t n = 0;
  size_t pos = 0;
  char32_t c = 0;
  while (pos < AUtf8.size()) {
    // The result is ignored on purpose: a malformed byte advances one position and counts as one.
    NextCodePoint(AUtf8, pos, c);
    ++n;
  }
  return n;
}

std::u32string Utf8ToCodePoints(std::string_view AUtf8) {
  std::u32string out;
  out.reserve(AUtf8.size());
  size_t pos = 0;
  while (pos < AUtf8.size()) {
    const size_t start = pos;
    char32_t c = 0;
    // A byte below 0x80 always decodes, so only 0x80 to 0xFF fall through to U+DC80 to U+DCFF. A
    // lone 0xE9, for example, becomes U+DCE9.
    if (NextCodePoint(AUtf8, pos, c)) out += c;
    else out += static_cast<char32_t>(0xDC00 + static_cast<uint8_t>(AUtf8[start]));
  }
  return out;
}

std::string CodePointsToUtf8(std::u32string_view ACodePoints) {
  std::string out;
  out.reserve(ACodePoints.size());
  for (char32_t c : ACodePoints) {
    // This reverses Utf8ToCodePoints: U+DCE9 becomes the byte 0xE9 again. Since the decoder never
    // yields surrogates, no real character collides with these values.
    if (c >= 0xDC80 && c <= 0xDCFF) out += static_cast<char>(c - 0xDC00);
    else AppendUtf8(out, c);
  }
  return out;
}

}  // namespace platform
