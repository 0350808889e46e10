// Variant, the value of any kind that log lines, job parameters and query
// parameters carry. Its texts follow the regional forms of the rest of the
// system, not the machine's locale: reals with a decimal comma and unpadded
// exponents (E+20), date-times in the short forms, True and False. A text
// that holds no number, or a null, read as a number raises EConvertError
// rather than give 0; an empty value reads as 0.
#include "QTK.Variant.h"

#include <cmath>
#include <cstdio>

#include "QTK.Exception.h"
#include "QTK.Format.h"

namespace qtk {

Variant Variant::Null() { return Raw(varNull, std::monostate{}); }
Variant Variant::FromDateTime(TDateTime AValue) { return Raw(varDate, AValue); }
Variant Variant::FromCurrency(double AValue) { return Raw(varCurrency, AValue); }
Variant Variant::FromAnsiString(std::string AValue) { return Raw(varString, std::move(AValue)); }

Variant Variant::Raw(uint16_t AVarType, Datum ADatum) {
  Variant v;
  v.FVarType = AVarType;
  v.FDatum = std::move(ADatum);
  return v;
}

bool Variant::IsOrdinal() const {
  switch (FVarType) {
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64: case varUInt64:
      return true;
    default:
      return false;
  }
}

bool Variant::IsFloat() const { return FVarType == varSingle || FVarType == varDouble; }
bool Variant::IsString() const { return FVarType == varString || FVarType == varUString || FVarType == varOleStr; }

std::string FloatToStr(double AValue) {
  // NAN and infinities are handled first because snprintf would spell them in lower case and the
  // comma and exponent rewriting below assumes digits.
  if (std::isnan(AValue)) return "NAN";
  if (std::isinf(AValue)) return AValue > 0 ? "INF" : "-INF";
  char buf[64];
  // %.15G gives 15 significant digits, dropping trailing zeros, and switches to exponent form for
  // large or tiny values: 1e20 gives "1E+20" and 0.000015 gives "1.5E-05".
  std::snprintf(buf, sizeof buf, "%.15G", AValue);
  std::string s = buf;
  // Exponents are written as E+20 / E-5, without zero padding.
  if (const auto e = s.find('E'); e != std::string::npos) {
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    char sign = '+';
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
      sign = exp[0];
      exp.erase(0, 1);
    }
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    s = mant + "E" + (sign == '-' ? "-" : "+") + exp;
  }
  // The point becomes a comma only after the exponent is rebuilt, so 0.000015 ends as "1,5E-5".
  for (char& c : s)
    if (c == '.') c = ',';
  return s;
}

std::string Variant::ToString() const {
  return std::visit(
      [this](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) return "";
        else if constexpr (std::is_same_v<T, bool>) return v ? "True" : "False";
        else if constexpr (std::is_same_v<T, std::string>) return v;
        else if constexpr (std::is_same_v<T, double>) {
          // A double datum is formatted by its kind: date, currency, single or plain real.
          if (FVarType == varDate) return DateTimeToStr(v);
          if (FVarType == varCurrency) return Format("%m", {Variant::FromCurrency(v)});
          // Narrowing to float first makes a single print its own digits: 0.1f gives
          // "0,100000001490116".
          if (FVarType == varSingle) return FloatToStr(static_cast<float>(v));
          return FloatToStr(v);
        } else {
          // Both integer datums, int64_t and uint64_t, print in plain decimal with no grouping.
          return std::to_string(v);
        }
      },
      FDatum);
}

int64_t Variant::ToInt64() const {
  if (const auto* i = std::get_if<int64_t>(&FDatum)) return *i;
  if (const auto* u = std::get_if<uint64_t>(&FDatum)) return static_cast<int64_t>(*u);
  if (const auto* b = std::get_if<bool>(&FDatum)) return *b ? -1 : 0;
  // llround rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
  if (const auto* d = std::get_if<double>(&FDatum)) return static_cast<int64_t>(std::llround(*d));
  if (const auto* s = std::get_if<std::string>(&FDatum)) {
    try {
      size_t used = 0;
      const int64_t v = std::stoll(*s, &used, 10);
      // The number must take up the whole text, so "12abc" and "12 " raise, while leading blanks
      // are skipped by stoll. A number out of range makes stoll throw; that is caught and turned
      // into the same EConvertError.
      if (used == s->size()) return v;
    } catch (const std::exception&) {
    }
    throw EConvertError("Could not convert variant of type (String) into type (Int64)");
  }
  // Only a datum-less value gets here: varEmpty reads as 0, while varNull and any Raw kind without
  // a datum raise.
  if (IsEmpty()) return 0;
  throw EConvertError("Could not convert variant of type (Null) into type (Int64)");
}

double Variant::ToDouble() const {
  if (const auto* d = std::get_if<double>(&FDatum)) return *d;
  if (const auto* i = std::get_if<int64_t>(&FDatum)) return static_cast<double>(*i);
  if (const auto* u = std::get_if<uint64_t>(&FDatum)) return static_cast<double>(*u);
  if (const auto* b = std::get_if<bool>(&FDatum)) return *b ? -1.0 : 0.0;
  if (const auto* s = std::get_if<std::string>(&FDatum)) {
    std::string t = *s;
    // Commas become points, so both "1,5" and "1.5" read as 1.5.
    for (char& c : t)
      if (c == ',') c = '.';
    try {
      size_t used = 0;
      const double v = std::stod(t, &used);
      if (used == t.size()) return v;
    } catch (const std::exception&) {
    }
    throw EConvertError("Could not convert variant of type (String) into type (Double)");
  }
  if (IsEmpty()) return 0.0;
  throw EConvertError("Could not convert variant of type (Null) into type (Double)");
}

bool Variant::ToBoolean() const {
  if (const auto* b = std::get_if<bool>(&FDatum)) return *b;
  if (const auto* s = std::get_if<std::string>(&FDatum)) {
    std::string l;
    for (char c : *s) l += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (l == "true") return true;
    if (l == "false") return false;
    // Any other text must be a whole integer: "1" gives true, "0" false, and "1,5" raises
    // EConvertError.
    return ToInt64() != 0;
  }
  if (IsEmpty()) return false;
  return ToDouble() != 0.0;
}

}  // namespace qtk
