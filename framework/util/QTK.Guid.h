// GUIDs and their three text forms:
//   type identifiers  {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}  braces, upper case
//   file base names    XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX   upper case
//   job numbers        xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx   lower case
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qtk {

struct TGUID {
  // The 16 bytes in the order of their text.
  std::array<uint8_t, 16> Bytes{};

  bool operator==(const TGUID&) const = default;
  bool IsEmpty() const;

  // A new version-4 GUID of 128 random bits.
  static TGUID NewGuid();
  // Reads 32 hexadecimal digits in groups 8-4-4-4-12, with or without braces,
  // in any case. No value for any other text.
  static std::optional<TGUID> TryParse(std::string_view AText);
  // As TryParse; raises EConvertError "'%s' is not a valid GUID value".
  static TGUID Parse(std::string_view AText);

  std::string ToString() const;      // braces, upper case
  std::string ToBaseName() const;    // no braces, upper case
  std::string ToJobNumber() const;   // no braces, lower case
};

}  // namespace qtk
