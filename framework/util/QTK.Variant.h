// A value of any kind: a kind code numbered as COM VARTYPE and one datum.
// 256 is an 8-bit (ANSI) text and 258 a Unicode text; both hold UTF-8 here.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "QTK.DateTime.h"

namespace qtk {

enum TVarType : uint16_t {
  varEmpty = 0x0000,
  varNull = 0x0001,
  varSmallint = 0x0002,
  varInteger = 0x0003,
  varSingle = 0x0004,
  varDouble = 0x0005,
  varCurrency = 0x0006,
  varDate = 0x0007,
  varOleStr = 0x0008,
  varDispatch = 0x0009,
  varError = 0x000A,
  varBoolean = 0x000B,
  varVariant = 0x000C,
  varUnknown = 0x000D,
  varShortInt = 0x0010,
  varByte = 0x0011,
  varWord = 0x0012,
  varLongWord = 0x0013,
  varInt64 = 0x0014,
  varUInt64 = 0x0015,
  varString = 0x0100,
  varUString = 0x0102,
};

class Variant {
 public:
  // Integers (varShortInt ... varUInt64) and varError keep int64_t, except
  // varUInt64 (uint64_t); reals, dates and currency keep double; Booleans bool;
  // texts std::string.
  using Datum = std::variant<std::monostate, int64_t, uint64_t, double, bool, std::string>;

  Variant() = default;  // varEmpty
  Variant(bool AValue) : FVarType(varBoolean), FDatum(AValue) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Variant(T AValue) : FVarType(IntegerKind<T>()), FDatum(Store(AValue)) {}
  Variant(float AValue) : FVarType(varSingle), FDatum(static_cast<double>(AValue)) {}
  Variant(double AValue) : FVarType(varDouble), FDatum(AValue) {}
  Variant(const char* AValue) : FVarType(varUString), FDatum(std::string(AValue)) {}
  Variant(std::string_view AValue) : FVarType(varUString), FDatum(std::string(AValue)) {}
  Variant(const std::string& AValue) : FVarType(varUString), FDatum(AValue) {}
  Variant(std::string&& AValue) : FVarType(varUString), FDatum(std::move(AValue)) {}

  static Variant Null();
  static Variant FromDateTime(TDateTime AValue);
  static Variant FromCurrency(double AValue);
  static Variant FromAnsiString(std::string AValue);  // kind 256
  // Any kind code with a datum; for kinds the system does not handle.
  static Variant Raw(uint16_t AVarType, Datum ADatum);

  uint16_t VarType() const { return FVarType; }
  const Datum& Value() const { return FDatum; }

  bool IsEmpty() const { return FVarType == varEmpty; }
  bool IsNull() const { return FVarType == varNull; }
  bool IsEmptyOrNull() const { return IsEmpty() || IsNull(); }
  bool IsOrdinal() const;  // integer kinds
  bool IsFloat() const;    // single, double
  bool IsString() const;   // 256, 258, OleStr

  // The value's text in the regional forms: a text unchanged, an integer in
  // decimal, empty and null as "", a Boolean as "True" or "False", reals
  // with a decimal comma, dates as DateTimeToStr, currency with two
  // decimals.
  std::string ToString() const;
  // Conversions; raise EConvertError where the datum does not convert.
  int64_t ToInt64() const;
  double ToDouble() const;
  bool ToBoolean() const;

  bool operator==(const Variant& AOther) const = default;

 private:
  template <std::integral T>
  static constexpr uint16_t IntegerKind() {
    if constexpr (std::is_signed_v<T>) {
      if constexpr (sizeof(T) == 1) return varShortInt;
      else if constexpr (sizeof(T) == 2) return varSmallint;
      else if constexpr (sizeof(T) == 4) return varInteger;
      else return varInt64;
    } else {
      if constexpr (sizeof(T) == 1) return varByte;
      else if constexpr (sizeof(T) == 2) return varWord;
      else if constexpr (sizeof(T) == 4) return varLongWord;
      else return varUInt64;
    }
  }
  template <std::integral T>
  static Datum Store(T AValue) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) == 8) return static_cast<uint64_t>(AValue);
    else return static_cast<int64_t>(AValue);
  }

  uint16_t FVarType = varEmpty;
  Datum FDatum;
};

// An argument list for Format and the logger's formatted forms.
using TVarRecs = std::vector<Variant>;

// Real number in the regional general form (15 significant digits, decimal
// comma), as FloatToStr.
std::string FloatToStr(double AValue);

}  // namespace qtk
