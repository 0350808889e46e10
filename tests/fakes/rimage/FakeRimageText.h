// How the simulated production-system library writes bytes into its journal
// and reads them from its script: printable ASCII as it is, a backslash as
// "\\", every other byte as "\xNN". Shared by the library and the tests that
// read its journal.
#pragma once

#include <string>
#include <string_view>

namespace fake_rimage {

inline std::string Escaped(std::string_view ABytes) {
  static constexpr const char* Hex = "0123456789ABCDEF";
  std::string text;
  for (const char byte : ABytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (c == '\\') {
      text += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      text += "\\x";
      text += Hex[c >> 4];
      text += Hex[c & 15];
    }
  }
  return text;
}

inline int HexDigit(char AChar) {
  if (AChar >= '0' && AChar <= '9') return AChar - '0';
  if (AChar >= 'A' && AChar <= 'F') return AChar - 'A' + 10;
  if (AChar >= 'a' && AChar <= 'f') return AChar - 'a' + 10;
  return -1;
}

// The reverse of Escaped; a backslash that starts no escape stays as it is.
inline std::string Unescaped(std::string_view AText) {
  std::string bytes;
  for (size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] == '\\' && i + 1 < AText.size() && AText[i + 1] == '\\') {
      bytes += '\\';
      ++i;
    } else if (AText[i] == '\\' && i + 3 < AText.size() && AText[i + 1] == 'x' && HexDigit(AText[i + 2]) >= 0 &&
               HexDigit(AText[i + 3]) >= 0) {
      bytes += static_cast<char>(HexDigit(AText[i + 2]) * 16 + HexDigit(AText[i + 3]));
      i += 3;
    } else {
      bytes += AText[i];
    }
  }
  return bytes;
}

}  // namespace fake_rimage
