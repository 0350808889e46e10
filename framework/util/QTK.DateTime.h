// TDateTime: days since 1899-12-30 as a double, the time of day as the
// fraction, in local time; and the Swedish regional text forms
// (short date yyyy-mm-dd, long time hh:nn:ss, decimal comma).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qtk {

using TDateTime = double;

struct TDateTimeParts {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
  int DayOfWeek = 0;  // 1 = Sunday ... 7 = Saturday, as DayOfWeek()
};

constexpr double MSecsPerDay = 86400000.0;

// Throw EConvertError for values out of range.
TDateTime EncodeDate(int AYear, int AMonth, int ADay);
TDateTime EncodeTime(int AHour, int AMinute, int ASecond, int AMilliSecond);
TDateTime EncodeDateTime(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond, int AMilliSecond);
bool TryEncodeDate(int AYear, int AMonth, int ADay, TDateTime& AResult);
bool TryEncodeTime(int AHour, int AMinute, int ASecond, int AMilliSecond, TDateTime& AResult);

// Splits a date-time; the time part is rounded to the nearest millisecond.
TDateTimeParts DecodeDateTime(TDateTime AValue);
bool IsLeapYear(int AYear);
int DaysInMonth(int AYear, int AMonth);

// Whole milliseconds from A to B (B - A), signed.
int64_t MilliSecondsBetween(TDateTime A, TDateTime B);
TDateTime IncMilliSecond(TDateTime AValue, int64_t AMilliSeconds);

// Local wall-clock conversions.
TDateTime FromSystemTime(std::chrono::system_clock::time_point ATime);
std::chrono::system_clock::time_point ToSystemTime(TDateTime AValue);

// Regional text forms.
std::string DateToStr(TDateTime AValue);      // yyyy-mm-dd
std::string TimeToStr(TDateTime AValue);      // hh:nn:ss
// Date, blank and time; the time is left out when it is exactly midnight.
std::string DateTimeToStr(TDateTime AValue);
// Parses the forms above (date, or date and time); false when not a date.
bool TryStrToDateTime(const std::string& AText, TDateTime& AResult);

// A date-time by pattern: yyyy yy m mm d dd h hh n nn s ss z zzz, "m" after
// an "h" means minutes; text in double or single quotes is literal, as is
// every other character. ddddd / c forms are not used by the system.
std::string FormatDateTime(const std::string& AFormat, TDateTime AValue);

}  // namespace qtk
