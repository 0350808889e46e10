// Date-times as day counts since 1899-12-30, the form in which the database
// and the log carry them. The calendar arithmetic is done here in whole
// milliseconds (proleptic Gregorian), so that the rounding of the double
// never moves a time across a second or a day; only the change to and from
// system time goes through the C library, for the local time zone.
#include "QTK.DateTime.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <cstdio>

#include "QTK.Exception.h"

namespace qtk {
namespace {

// Days from 0001-01-01 to 1899-12-30, the day 0 of a date-time.
constexpr int64_t kDateDelta = 693594;

// Counts the days before year y as 365 per year plus the leap days among years 1 to y-1, then adds
// the days of the earlier months and d. For 1899-12-30 this gives 693230 + 334 + 30 = 693594,
// which is why kDateDelta turns that date into day 0.
int64_t DaysFromCivil(int y, int m, int d) {
  // Days since 0001-01-01 (day 1 = 0001-01-01), proleptic Gregorian.
  int64_t yy = y - 1;
  // yy / 4 - yy / 100 + yy / 400 is the number of Gregorian leap years among years 1 to yy; for yy
  // = 2000 that is 500 - 20 + 5 = 485.
  int64_t days = yy * 365 + yy / 4 - yy / 100 + yy / 400;
  static const int cum[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  days += cum[m - 1] + d;
  // The leap day only counts once February is past, so 2000-02-29 gives 31 + 29 = 60 and
  // 2000-03-01 gives 59 + 1 + 1 = 61.
  if (m > 2 && IsLeapYear(y)) ++days;
  return days;
}

// Peels whole 400-year cycles (146097 days), then centuries of 36524 days, four-year blocks of
// 1461 days and years of 365 days off the zero-based day, leaving the day within its year for the
// month walk.
void CivilFromDays(int64_t ADays, int& y, int& m, int& d) {
  // Inverse of DaysFromCivil, ADays >= 1.
  int64_t t = ADays - 1;
  int64_t y400 = t / 146097; t %= 146097;
  // The last day of a 400-year cycle, t = 146096, divides to a fifth century; capping at 3 keeps
  // it as day 36524 of the fourth, which ends as 31 December of the leap year 400.
  int64_t y100 = t / 36524; if (y100 == 4) y100 = 3; t -= y100 * 36524;
  int64_t y4 = t / 1461; t %= 1461;
  // Likewise the last day of a leap year, t = 1460 in its block, stays in the fourth year as day
  // 365 instead of opening a fifth.
  int64_t y1 = t / 365; if (y1 == 4) y1 = 3; t -= y1 * 365;
  y = static_cast<int>(y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1);
  m = 1;
  // t is now the zero-based day of the year; taking off whole month lengths leaves the zero-based
  // day of the month.
  while (t >= DaysInMonth(y, m)) { t -= DaysInMonth(y, m); ++m; }
  d = static_cast<int>(t + 1);
}

// The date-times that the calendar holds: 0001-01-01 00:00 to 9999-12-31
// 23:59:59.999.
constexpr double kMinDateTime = -(693593.0 + 86399999.0 / MSecsPerDay);
// 2958465 is the day number of 9999-12-31 and -693593 that of 0001-01-01; both ends carry 86399999
// ms, the last millisecond of their day, counted away from day 0 as negative date-times do.
constexpr double kMaxDateTime = 2958465.0 + 86399999.0 / MSecsPerDay;

// Total milliseconds since 1899-12-30 00:00: the whole days, and the
// fraction rounded to milliseconds, both with the date-time's sign. A value
// outside the calendar is taken as its nearest end, and NaN as day 0, so
// that every value has a date and no conversion overflows.
int64_t ToMs(TDateTime v) {
  if (std::isnan(v)) v = 0;
  v = std::clamp(v, kMinDateTime, kMaxDateTime);
  const double days = std::trunc(v);
  const double frac = std::fabs(v - days);
  // llround rounds to the nearest millisecond, halves away from zero; a fraction within half a
  // millisecond of a whole day becomes 86400000, which the later division by 86400000 carries into
  // the next day.
  const int64_t msOfDay = static_cast<int64_t>(std::llround(frac * MSecsPerDay));
  // The time of day takes the value's sign: -1.25 gives -86400000 - 21600000 = -108000000 ms,
  // which DecodeDateTime reads as 1899-12-29 06:00.
  return static_cast<int64_t>(days) * 86400000LL + (v < 0 ? -msOfDay : msOfDay);
}

// Zero-pads v to at least width digits; a wider value is written whole, so Pad(2024, 2) gives
// 2024.
std::string Pad(int v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, v);
  return buf;
}

}  // namespace

// Gregorian rule: 2000 is a leap year, 1900 and 2100 are not.
bool IsLeapYear(int AYear) { return (AYear % 4 == 0) && (AYear % 100 != 0 || AYear % 400 == 0); }

// AMonth must be 1 to 12, since it indexes the table without a check.
int DaysInMonth(int AYear, int AMonth) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (AMonth == 2 && IsLeapYear(AYear)) ? 29 : days[AMonth - 1];
}

bool TryEncodeDate(int AYear, int AMonth, int ADay, TDateTime& AResult) {
  // The month is tested before DaysInMonth is reached, so the short-circuit keeps a bad month from
  // indexing its table.
  if (AYear < 1 || AYear > 9999 || AMonth < 1 || AMonth > 12 || ADay < 1 || ADay > DaysInMonth(AYear, AMonth))
    return false;
  // Shifts to the 1899-12-30 origin: 1900-01-01 has day number 693596 and so encodes as 2.
  AResult = static_cast<double>(DaysFromCivil(AYear, AMonth, ADay) - kDateDelta);
  return true;
}

bool TryEncodeTime(int AHour, int AMinute, int ASecond, int AMilliSecond, TDateTime& AResult) {
  if (AHour < 0 || AHour > 23 || AMinute < 0 || AMinute > 59 || ASecond < 0 || ASecond > 59 || AMilliSecond < 0 ||
      AMilliSecond > 999)
    return false;
  // The time as a fraction of a day, worked in doubles: 18:00 gives 64800000 / 86400000 = 0.75.
  AResult = (((AHour * 60.0 + AMinute) * 60.0 + ASecond) * 1000.0 + AMilliSecond) / MSecsPerDay;
  return true;
}

TDateTime EncodeDate(int AYear, int AMonth, int ADay) {
  TDateTime r = 0;
  if (!TryEncodeDate(AYear, AMonth, ADay, r)) throw EConvertError("Invalid argument to date encode");
  return r;
}

TDateTime EncodeTime(int AHour, int AMinute, int ASecond, int AMilliSecond) {
  TDateTime r = 0;
  if (!TryEncodeTime(AHour, AMinute, ASecond, AMilliSecond, r)) throw EConvertError("Invalid argument to time encode");
  return r;
}

TDateTime EncodeDateTime(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond, int AMilliSecond) {
  const TDateTime d = EncodeDate(AYear, AMonth, ADay);
  const TDateTime t = EncodeTime(AHour, AMinute, ASecond, AMilliSecond);
  // Before 1899-12-30 the time is subtracted, because a negative date-time holds its time below
  // the whole day: 1899-12-29 06:00 is -1 - 0.25 = -1.25, the form ToMs reads back.
  return d >= 0 ? d + t : d - t;
}

TDateTimeParts DecodeDateTime(TDateTime AValue) {
  TDateTimeParts p;
  const int64_t ms = ToMs(AValue);
  // Integer division truncates toward zero, so a negative total keeps its whole-day count and
  // leaves a negative remainder whose magnitude is the time of day; -108000000 gives day -1 and
  // 21600000 ms, 06:00.
  int64_t days = ms / 86400000LL;
  int64_t msOfDay = ms % 86400000LL;
  if (msOfDay < 0) msOfDay = -msOfDay;
  // The clamp in ToMs keeps days at or above -693593, so the day number passed on is at least 1,
  // as CivilFromDays needs.
  CivilFromDays(days + kDateDelta, p.Year, p.Month, p.Day);
  p.Hour = static_cast<int>(msOfDay / 3600000);
  p.Minute = static_cast<int>(msOfDay / 60000 % 60);
  p.Second = static_cast<int>(msOfDay / 1000 % 60);
  p.MilliSecond = static_cast<int>(msOfDay % 1000);
  // 1899-12-30 was a Saturday (7).
  p.DayOfWeek = static_cast<int>(((days % 7) + 7 + 6) % 7) + 1;
  return p;
}

// Both ends are rounded and clamped by ToMs before subtracting, so the difference is exact in
// whole milliseconds; 0.5 to 1.0 gives 43200000.
int64_t MilliSecondsBetween(TDateTime A, TDateTime B) { return ToMs(B) - ToMs(A); }

TDateTime IncMilliSecond(TDateTime AValue, int64_t AMilliSeconds) {
  // Within the calendar, whatever the step: its ends are far from overflow.
  constexpr int64_t span = 4000000LL * 86400000LL;
  // 4,000,000 days is more than the whole calendar spans, and about 3.5e17 ms lies far below the
  // int64 limit, so the sum cannot overflow.
  const int64_t ms = ToMs(AValue) + std::clamp(AMilliSeconds, -span, span);
  // Splits the total into whole days and a remainder that both carry the sign of ms, the split
  // that ToMs undoes.
  const int64_t days = ms >= 0 ? ms / 86400000LL : -((-ms) / 86400000LL);
  const int64_t rest = ms - days * 86400000LL;
  // Rebuilds the date-time with the remainder's magnitude as a fraction signed like ms: -108000000
  // gives -1 - 0.25 = -1.25, and 129600000 gives 1.5.
  return static_cast<double>(days) + static_cast<double>(rest < 0 ? -rest : rest) / MSecsPerDay * (ms < 0 ? -1 : 1);
}

TDateTime FromSystemTime(std::chrono::system_clock::time_point ATime) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(ATime.time_since_epoch()).count();
  // Floor division keeps the millisecond part at 0 to 999 before 1970 too: -1500 ms becomes second
  // -2 plus 500 ms.
  std::time_t secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  const int msPart = static_cast<int>(ms - static_cast<int64_t>(secs) * 1000);
  std::tm tm{};
  // localtime_r fills the local calendar fields; tm_year counts from 1900 and tm_mon from 0, hence
  // the offsets below.
  localtime_r(&secs, &tm);
  // A leap second given as 60 is folded to 59 because TryEncodeTime refuses 60; a year outside 1
  // to 9999 makes EncodeDateTime throw EConvertError.
  return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                        tm.tm_sec == 60 ? 59 : tm.tm_sec, msPart);
}

std::chrono::system_clock::time_point ToSystemTime(TDateTime AValue) {
  const TDateTimeParts p = DecodeDateTime(AValue);
  std::tm tm{};
  tm.tm_year = p.Year - 1900;
  tm.tm_mon = p.Month - 1;
  tm.tm_mday = p.Day;
  tm.tm_hour = p.Hour;
  tm.tm_min = p.Minute;
  tm.tm_sec = p.Second;
  // tm_isdst = -1 lets mktime decide from the zone rules whether daylight saving time applies to
  // this local time.
  tm.tm_isdst = -1;
  const std::time_t secs = std::mktime(&tm);
  // mktime works in whole seconds, so the milliseconds are added afterwards.
  return std::chrono::system_clock::from_time_t(secs) + std::chrono::milliseconds(p.MilliSecond);
}

std::string DateToStr(TDateTime AValue) { return FormatDateTime("yyyy-mm-dd", AValue); }
std::string TimeToStr(TDateTime AValue) { return FormatDateTime("hh:nn:ss", AValue); }

std::string DateTimeToStr(TDateTime AValue) {
  const TDateTimeParts p = DecodeDateTime(AValue);
  // Midnight is judged after DecodeDateTime rounds to the millisecond, so a value less than half a
  // millisecond from midnight also prints as the date alone.
  if (p.Hour == 0 && p.Minute == 0 && p.Second == 0 && p.MilliSecond == 0) return DateToStr(AValue);
  return DateToStr(AValue) + " " + TimeToStr(AValue);
}

bool TryStrToDateTime(const std::string& AText, TDateTime& AResult) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char tail = 0;
  const char* t = AText.c_str();
  while (*t == ' ') ++t;
  // sscanf returns how many fields it converted; the %c after the seconds only converts when some
  // character follows them.
  int n = std::sscanf(t, "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail);
  // 3 is a date alone and 6 a date with seconds; 7, a character after the seconds, and 4, an hour
  // without minutes, fall through to false.
  if (n == 3 || n == 6) {
    TDateTime date = 0, time = 0;
    if (!TryEncodeDate(y, mo, d, date)) return false;
    if (n == 6 && !TryEncodeTime(h, mi, s, 0, time)) return false;
    AResult = date + time;
    return true;
  }
  if (n == 5) {  // hh:nn without seconds
    TDateTime date = 0, time = 0;
    if (!TryEncodeDate(y, mo, d, date) || !TryEncodeTime(h, mi, 0, 0, time)) return false;
    AResult = date + time;
    return true;
  }
  return false;
}

std::string FormatDateTime(const std::string& AFormat, TDateTime AValue) {
  const TDateTimeParts p = DecodeDateTime(AValue);
  std::string out;
  bool lastWasHour = false;
  size_t i = 0;
  const size_t n = AFormat.size();
  // run counts the letters equal to c, in either case, from position i on; i then advances by that
  // count.
  auto run = [&](char c) {
    size_t k = i;
    while (k < n && std::tolower(static_cast<unsigned char>(AFormat[k])) == c) ++k;
    return k - i;
  };
  while (i < n) {
    const char c = AFormat[i];
    const char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Quoted text is copied without its quotes; a quote that is never closed makes the rest of the
    // pattern literal.
    if (c == '"' || c == '\'') {
      const size_t close = AFormat.find(c, i + 1);
      const size_t end = close == std::string::npos ? n : close;
      out.append(AFormat, i + 1, end - i - 1);
      i = end == n ? n : end + 1;
      continue;
    }
    size_t len = 0;
    switch (lc) {
      case 'y':
        len = run('y');
        // Two or fewer y's give the year modulo 100 in two digits, 2024 as 24; three or more give
        // four digits.
        out += len <= 2 ? Pad(p.Year % 100, 2) : Pad(p.Year, 4);
        lastWasHour = false;
        break;
      case 'm':
        len = run('m');
        // An m run after an h run reads as minutes; literal characters such as ':' leave
        // lastWasHour set, so "hh:mm" prints hour and minute, while "yyyy-mm" prints the month.
        if (lastWasHour) out += len >= 2 ? Pad(p.Minute, 2) : std::to_string(p.Minute);
        else out += len >= 2 ? Pad(p.Month, 2) : std::to_string(p.Month);
        lastWasHour = false;
        break;
      case 'd':
        len = run('d');
        out += len >= 2 ? Pad(p.Day, 2) : std::to_string(p.Day);
        lastWasHour = false;
        break;
      case 'h':
        len = run('h');
        out += len >= 2 ? Pad(p.Hour, 2) : std::to_string(p.Hour);
        lastWasHour = true;
        break;
      case 'n':
        len = run('n');
        out += len >= 2 ? Pad(p.Minute, 2) : std::to_string(p.Minute);
        lastWasHour = false;
        break;
      case 's':
        len = run('s');
        out += len >= 2 ? Pad(p.Second, 2) : std::to_string(p.Second);
        lastWasHour = false;
        break;
      case 'z':
        len = run('z');
        // Milliseconds pad to three digits only with zzz; z and zz print them unpadded.
        out += len >= 3 ? Pad(p.MilliSecond, 3) : std::to_string(p.MilliSecond);
        lastWasHour = false;
        break;
      default:
        len = 1;
        out += c;
        break;
    }
    i += len;
  }
  return out;
}

}  // namespace qtk
