// Format, which fills in every log line and every value of a device file. A
// placeholder that finds no fitting argument raises rather than print
// something else, so that a wrong format shows up as an error, never as a
// quietly wrong value in a file for device software. Reals and money are
// written in the Swedish regional form (decimal comma, a no-break space
// between thousands), whatever the machine's locale.
#include "QTK.Format.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "QTK.Exception.h"

namespace qtk {
namespace {

// Swedish regional settings.
constexpr char kDecimalSeparator = ',';
const std::string kThousandSeparator = "\xC2\xA0";  // no-break space
const std::string kCurrencySuffix = " kr";

// Each refusal in Format goes through here and names the whole format, not the failing
// placeholder.
[[noreturn]] void Invalid(const std::string& AFormat) {
  throw EConvertError("Format '" + AFormat + "' invalid or incompatible with argument");
}

// Turns every '.' in the C-formatted text into the decimal comma.
std::string Localise(std::string s) {
  for (char& c : s)
    if (c == '.') c = kDecimalSeparator;
  return s;
}

// Puts the thousands separator into the integer digits and the decimal comma before the fraction:
// "-1234567.50" becomes -1 234 567,50 with no-break spaces.
std::string Grouped(const std::string& AFixed) {
  // AFixed: optional "-", digits, optional ".digits".
  size_t start = (!AFixed.empty() && AFixed[0] == '-') ? 1 : 0;
  size_t dot = AFixed.find('.');
  if (dot == std::string::npos) dot = AFixed.size();
  std::string intPart = AFixed.substr(start, dot - start);
  std::string grouped;
  int count = 0;
  for (auto it = intPart.rbegin(); it != intPart.rend(); ++it) {
    // Walking the digits from the right, a separator goes in before the fourth, seventh and every
    // third digit after, so three or fewer digits get none.
    if (count > 0 && count % 3 == 0) grouped.insert(0, kThousandSeparator);
    grouped.insert(grouped.begin(), *it);
    ++count;
  }
  std::string out = AFixed.substr(0, start) + grouped;
  if (dot < AFixed.size()) out += kDecimalSeparator + AFixed.substr(dot + 1);
  return out;
}

std::string Exponent(double v, int prec) {
  // d.dddE+ddd with prec significant digits and at least three exponent digits.
  char buf[128];
  // prec significant digits mean prec - 1 after the point; a precision of zero or less keeps one
  // digit.
  std::snprintf(buf, sizeof buf, "%.*E", prec > 0 ? prec - 1 : 0, v);
  std::string s = buf;
  const auto e = s.find('E');
  std::string mant = s.substr(0, e);
  std::string exp = s.substr(e + 1);
  const char sign = exp[0];
  exp.erase(0, 1);
  while (exp.size() < 3) exp.insert(0, "0");
  // The exponent, at least two digits from the C library, is widened to three, so 1234.5 at
  // precision 3 becomes 1,23E+003.
  return Localise(mant) + "E" + sign + exp;
}

std::string General(double v, int prec) {
  // A precision outside 1 to 15, including the -1 of no precision, becomes 15.
  if (prec <= 0 || prec > 15) prec = 15;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.*G", prec, v);
  std::string s = buf;
  if (const auto e = s.find('E'); e != std::string::npos) {
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    const char sign = exp[0];
    exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    // Leading exponent zeros are dropped and the sign is always written, so 1.5e-7 prints as
    // 1,5E-7 and 1e20 as 1E+20.
    s = mant + "E" + (sign == '-' ? "-" : "+") + exp;
  }
  return Localise(s);
}

bool IsRealKind(const Variant& v) {
  // Reals, dates and currency are the arguments that e, f, g, n and m accept.
  return v.IsFloat() || v.VarType() == varDate || v.VarType() == varCurrency;
}

}  // namespace

// Reads the format left to right, copying plain characters and replacing each placeholder
// %[index:][-][width][.prec]type by its argument's text.
std::string Format(const std::string& AFormat, const TVarRecs& AArgs) {
  std::string out;
  // argIndex is the next argument to take; an index: prefix moves it, and later placeholders go on
  // from there.
  size_t argIndex = 0;
  const size_t n = AFormat.size();
  size_t i = 0;
  auto nextArg = [&]() -> const Variant& {
    // Running out of arguments is a format error, never an empty value.
    if (argIndex >= AArgs.size()) Invalid(AFormat);
    return AArgs[argIndex++];
  };
  // The digits from APos on as a number; false when there is no digit. A
  // number beyond 32 bits makes the format invalid rather than wrap.
  auto readDigits = [&](size_t& APos, int& AValue) -> bool {
    if (APos >= n || !std::isdigit(static_cast<unsigned char>(AFormat[APos]))) return false;
    int64_t value = 0;
    while (APos < n && std::isdigit(static_cast<unsigned char>(AFormat[APos]))) {
      value = value * 10 + (AFormat[APos] - '0');
      if (value > INT32_MAX) Invalid(AFormat);
      ++APos;
    }
    AValue = static_cast<int>(value);
    return true;
  };
  auto readNumber = [&](int& AValue) -> bool {
    if (i < n && AFormat[i] == '*') {
      const Variant& v = nextArg();
      if (!v.IsOrdinal()) Invalid(AFormat);
      // A uint64 above INT32_MAX is mapped to INT64_MAX so that it fails the range check below
      // instead of being converted.
      const int64_t value = v.VarType() == varUInt64 && std::get<uint64_t>(v.Value()) > INT32_MAX ? INT64_MAX
                                                                                                   : v.ToInt64();
      if (value < INT32_MIN || value > INT32_MAX) Invalid(AFormat);
      AValue = static_cast<int>(value);
      ++i;
      return true;
    }
    return readDigits(i, AValue);
  };

  while (i < n) {
    const char c = AFormat[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    // A lone % at the end is invalid; %% writes one %.
    if (i >= n) Invalid(AFormat);
    if (AFormat[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // [index ":"]
    {
      size_t j = i;
      int index = 0;
      // The digits count as an argument index only when a ':' follows; otherwise j is dropped and
      // they are read again as the width, so %1:s takes argument 1 and %10s pads to 10.
      if (readDigits(j, index) && j < n && AFormat[j] == ':') {
        argIndex = static_cast<size_t>(index);
        i = j + 1;
      }
    }
    bool left = false;
    if (i < n && AFormat[i] == '-') {
      left = true;
      ++i;
    }
    int width = -1;
    readNumber(width);
    int prec = -1;
    if (i < n && AFormat[i] == '.') {
      ++i;
      // A '.' without digits means precision 0.
      if (!readNumber(prec)) prec = 0;
    }
    if (i >= n) Invalid(AFormat);
    // Type letters count in either case; the argument is taken before the type is checked.
    const char type = static_cast<char>(std::tolower(static_cast<unsigned char>(AFormat[i])));
    ++i;
    const Variant& arg = nextArg();
    std::string text;
    switch (type) {
      case 'd':
      case 'u': {
        if (!arg.IsOrdinal()) Invalid(AFormat);
        int64_t v = arg.ToInt64();
        // For u a negative value is read as its low 32 bits unsigned, so -1 prints as 4294967295.
        if (type == 'u' && v < 0) v = static_cast<int64_t>(static_cast<uint32_t>(v));
        // The magnitude in unsigned arithmetic, which holds that of INT64_MIN.
        const uint64_t magnitude = v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        std::string digits = std::to_string(magnitude);
        // A uint64 prints from its own value, and v = 0 keeps a minus sign off it.
        if (arg.VarType() == varUInt64) {
          digits = std::to_string(std::get<uint64_t>(arg.Value()));
          v = 0;
        }
        // The precision is a minimum digit count, zero-filled after the sign: -5 with %.3d gives
        // -005.
        if (prec > 0 && static_cast<int>(digits.size()) < prec) digits.insert(0, prec - digits.size(), '0');
        text = (v < 0 ? "-" : "") + digits;
        break;
      }
      case 'x': {
        if (!arg.IsOrdinal()) Invalid(AFormat);
        char buf[32];
        // uint64 and int64 arguments print all 64 bits and other ordinals their low 32, so -1
        // prints as FFFFFFFF unless it is an int64; digits are upper case, without a prefix.
        const uint64_t v = arg.VarType() == varUInt64 ? std::get<uint64_t>(arg.Value())
                           : (arg.VarType() == varInt64) ? static_cast<uint64_t>(arg.ToInt64())
                                                          : static_cast<uint32_t>(arg.ToInt64());
        std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
        text = buf;
        if (prec > 0 && static_cast<int>(text.size()) < prec) text.insert(0, prec - text.size(), '0');
        break;
      }
      case 'e':
        if (!IsRealKind(arg)) Invalid(AFormat);
        // Without a precision e shows 15 significant digits.
        text = Exponent(arg.ToDouble(), prec < 0 ? 15 : prec);
        break;
      case 'f': {
        if (!IsRealKind(arg)) Invalid(AFormat);
        char buf[400];
        // Without a precision f, n and m show two decimals.
        std::snprintf(buf, sizeof buf, "%.*f", prec < 0 ? 2 : prec, arg.ToDouble());
        text = Localise(buf);
        break;
      }
      case 'g':
        if (!IsRealKind(arg)) Invalid(AFormat);
        text = General(arg.ToDouble(), prec);
        break;
      case 'n': {
        if (!IsRealKind(arg)) Invalid(AFormat);
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.*f", prec < 0 ? 2 : prec, arg.ToDouble());
        text = Grouped(buf);
        break;
      }
      case 'm': {
        if (!IsRealKind(arg)) Invalid(AFormat);
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.*f", prec < 0 ? 2 : prec, arg.ToDouble());
        // Money is the grouped number followed by " kr": 1234.5 becomes 1 234,50 kr.
        text = Grouped(buf) + kCurrencySuffix;
        break;
      }
      case 's': {
        if (!arg.IsString()) Invalid(AFormat);
        text = std::get<std::string>(arg.Value());
        // For s the precision cuts the text to that many bytes.
        if (prec >= 0 && static_cast<size_t>(prec) < text.size()) text.resize(static_cast<size_t>(prec));
        break;
      }
      default:
        Invalid(AFormat);
    }
    // Width is a minimum: shorter text is padded with spaces on the left, or on the right after
    // '-', and longer text is kept whole.
    if (width > 0 && static_cast<int>(text.size()) < width) {
      const size_t pad = static_cast<size_t>(width) - text.size();
      if (left) text.append(pad, ' ');
      else text.insert(0, pad, ' ');
    }
    out += text;
  }
  return out;
}

}  // namespace qtk
