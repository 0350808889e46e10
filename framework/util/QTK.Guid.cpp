// GUIDs, which name every book's files, every job and every kind of thread.
// New ones are version 4 GUIDs from the kernel's random bytes, so that two
// books delivered at once never share a base name. Parsing takes the
// 36-character form, with or without braces, in either letter case, and
// refuses anything else.
#include "QTK.Guid.h"

#include <cctype>

#include "QTK.Exception.h"
#include "system/Random.h"

namespace qtk {
namespace {

std::string Hex(const TGUID& g, bool upper) {
  static const char* digitsU = "0123456789ABCDEF";
  static const char* digitsL = "0123456789abcdef";
  const char* digits = upper ? digitsU : digitsL;
  std::string s;
  s.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += digits[g.Bytes[i] >> 4];
    s += digits[g.Bytes[i] & 0x0F];
  }
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool TGUID::IsEmpty() const {
  for (auto b : Bytes)
    if (b != 0) return false;
  return true;
}

TGUID TGUID::NewGuid() {
  TGUID g;
  platform::FillRandom(g.Bytes.data(), g.Bytes.size());
  g.Bytes[6] = static_cast<uint8_t>((g.Bytes[6] & 0x0F) | 0x40);
  g.Bytes[8] = static_cast<uint8_t>((g.Bytes[8] & 0x3F) | 0x80);
  return g;
}

std::optional<TGUID> TGUID::TryParse(std::string_view AText) {
  if (AText.size() == 38) {
    if (AText.front() != '{' || AText.back() != '}') return std::nullopt;
    AText = AText.substr(1, 36);
  }
  if (AText.size() != 36) return std::nullopt;
  TGUID g;
  size_t b = 0;
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (AText[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int hi = HexValue(AText[i]);
    const int lo = HexValue(AText[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    g.Bytes[b++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return g;
}

TGUID TGUID::Parse(std::string_view AText) {
  auto g = TryParse(AText);
  if (!g) throw EConvertError("'" + std::string(AText) + "' is not a valid GUID value");
  return *g;
}

std::string TGUID::ToString() const { return "{" + Hex(*this, true) + "}"; }
std::string TGUID::ToBaseName() const { return Hex(*this, true); }
std::string TGUID::ToJobNumber() const { return Hex(*this, false); }

}  // namespace qtk
