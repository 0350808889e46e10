// The core types: Format, date-times, GUID text forms, the clock seam.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "FakeClock.h"
#include "QTK.Clock.h"
#include "QTK.DateTime.h"
#include "QTK.Exception.h"
#include "QTK.Format.h"
#include "QTK.Guid.h"
#include "QTK.Variant.h"

using namespace qtk;
using halvora::test::TFakeClock;

TEST(Format, FillsPlaceholdersByKindWidthAndPrecision) {
  struct Case { const char* fmt; TVarRecs args; const char* expected; };
  // The decimal separator is a comma ("1,5", "2,35"). "%1:s" picks an argument by index, and
  // arguments beyond the placeholders are ignored. A width pads on the left and "-" pads on the
  // right, while a precision on %d or %x pads with zeros ("%.3d" of 7 gives "007").
  const Case cases[] = {
      {"%d%%", {5}, "5%"},
      {"%s-%s", {"a", "b"}, "a-b"},
      {"JobID=%s-%s", {"123", "0000ABCD"}, "JobID=123-0000ABCD"},
      {"%.8x", {0xABCD}, "0000ABCD"},
      {"%5d|%-5d|", {42, 42}, "   42|42   |"},
      {"%.3d", {7}, "007"},
      {"%g", {1.5}, "1,5"},
      {"%.2f", {2.345}, "2,35"},
      {"(%d ms)", {int64_t{1234}}, "(1234 ms)"},
      {"%1:s %0:s", {"a", "b"}, "b a"},
      {"unused %s", {"x", "y"}, "unused x"},
      {"%s", {std::string("Åsa")}, "Åsa"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.fmt, c.args), c.expected) << c.fmt;
}

TEST(Format, MismatchRaisesConvertError) {
  const char* bad[] = {"%s", "%d", "%q"};
  const TVarRecs args[] = {{}, {"text"}, {1}};
  // The three failures are a missing argument, text given to %d and the unknown kind %q; each
  // message quotes the format.
  for (int i = 0; i < 3; ++i) {
    try {
      Format(bad[i], args[i]);
      FAIL() << bad[i];
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), std::string("Format '") + bad[i] + "' invalid or incompatible with argument");
      EXPECT_EQ(ExceptionClassName(e), "EConvertError");
    }
  }
}

TEST(Format, FormatsEvery64BitValue) {
  struct Case { const char* fmt; TVarRecs args; const char* expected; };
  // UINT64_MAX stays unsigned even under %d, and %x of INT64_MIN shows its two's-complement bits.
  // "%.20d" pads the digits to 20 and puts the sign in front, making 21 characters.
  const Case cases[] = {
      {"%d", {INT64_MIN}, "-9223372036854775808"},
      {"%d", {INT64_MAX}, "9223372036854775807"},
      {"%.20d", {INT64_MIN}, "-09223372036854775808"},
      {"%d", {UINT64_MAX}, "18446744073709551615"},
      {"%u", {UINT64_MAX}, "18446744073709551615"},
      {"%x", {INT64_MIN}, "8000000000000000"},
      {"%d", {int32_t{INT32_MIN}}, "-2147483648"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.fmt, c.args), c.expected) << c.fmt;
}

// A width, precision or index beyond 32 bits is no number the format can
// take: it raises like any other invalid format, never wraps.
TEST(Format, NumbersBeyond32BitsInAPlaceholderRaise) {
  struct Case { const char* fmt; TVarRecs args; };
  // 2147483648 is one past the largest 32-bit int. "%*" and "%.*" take their number from the next
  // argument, so 1<<40, INT64_MIN and UINT64_MAX are all out of range there.
  const Case cases[] = {
      {"%2147483648d", {1}},           {"%.2147483648d", {1}},  {"%99999999999999999999s", {"a"}},
      {"%4294967296:s", {"a"}},        {"%*d", {int64_t{1} << 40, 1}}, {"%.*d", {INT64_MIN, 1}},
      {"%*d", {UINT64_MAX, 1}},
  };
  for (const auto& c : cases) EXPECT_THROW(Format(c.fmt, c.args), EConvertError) << c.fmt;
  // Width 3 of 7 gives "  7" and precision 2 of 7 gives "07", with each "*" taking the argument
  // before the value.
  EXPECT_EQ(Format("%*d|%.*d", {3, 7, 2, 7}), "  7|07");
}

TEST(DateTime, RoundTripsAndSwedishForms) {
  const TDateTime d = EncodeDateTime(2024, 5, 1, 13, 45, 7, 123);
  const auto p = DecodeDateTime(d);
  EXPECT_EQ(p.Year, 2024);
  EXPECT_EQ(p.Month, 5);
  EXPECT_EQ(p.Day, 1);
  EXPECT_EQ(p.Hour, 13);
  EXPECT_EQ(p.Minute, 45);
  EXPECT_EQ(p.Second, 7);
  EXPECT_EQ(p.MilliSecond, 123);
  EXPECT_EQ(DateTimeToStr(d), "2024-05-01 13:45:07");
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 5, 1)), "2024-05-01");
  EXPECT_EQ(FormatDateTime("yyyymmdd\"T\"hhnnss-zzz", d), "20240501T134507-123");
  // "mm" right after "hh" reads as minutes, giving 45 here, and a quoted "T" is copied as it
  // stands.
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd\"T\"hh:mm:ss", d), "2024-05-01T13:45:07");
  // Day 0 is 1899-12-30, so 1900-01-01 is day 2.
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
}

// Values beyond the calendar's ends (years 1 to 9999), and NaN, are taken as
// the nearest end (NaN as day 0): every conversion gives a date.
TEST(DateTime, ValuesBeyondTheCalendarAreTakenAsItsEnds) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case { TDateTime value; const char* expected; };
  // The fraction of a negative value still counts forward as time of day, so -693593.25 is 06:00
  // and 2958465.5 is noon. Values past either end become 23:59:59.999 of the end day.
  const Case cases[] = {
      {1e300, "9999-12-31 23:59:59.999"},  {inf, "9999-12-31 23:59:59.999"},  {9.3e18, "9999-12-31 23:59:59.999"},
      {-1e300, "0001-01-01 23:59:59.999"}, {-inf, "0001-01-01 23:59:59.999"}, {-9.3e18, "0001-01-01 23:59:59.999"},
      {nan, "1899-12-30 00:00:00.000"},    {2958465.5, "9999-12-31 12:00:00.000"}, {-693593.25, "0001-01-01 06:00:00.000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", c.value), c.expected) << c.value;
    const TDateTimeParts p = DecodeDateTime(c.value);
    EXPECT_GE(p.Year, 1) << c.value;
    EXPECT_LE(p.Year, 9999) << c.value;
  }
  // From the end of the first day, counted backwards from day 0, to the end
  // of the last one.
  EXPECT_EQ(MilliSecondsBetween(-inf, inf), (693593LL + 2958465LL) * 86400000LL + 2 * 86399999LL);
  // NaN is taken as day 0, so it is no time at all from 0.
  EXPECT_EQ(MilliSecondsBetween(0, nan), 0);
  // Adding or subtracting the full 64-bit range ends at the calendar's last or first day instead
  // of wrapping.
  EXPECT_EQ(DateTimeToStr(IncMilliSecond(EncodeDate(2024, 5, 1), INT64_MAX)), "9999-12-31 23:59:59");
  EXPECT_EQ(DateToStr(IncMilliSecond(EncodeDate(2024, 5, 1), INT64_MIN)), "0001-01-01");
}

TEST(Guid, TextForms) {
  const TGUID g = TGUID::Parse("{1afe31e5-e18c-4fce-ae93-1d378a4d44c5}");
  EXPECT_EQ(g.ToString(), "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}");
  EXPECT_EQ(g.ToBaseName(), "1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5");
  // The job-number form is lower case and has no braces.
  EXPECT_EQ(g.ToJobNumber(), "1afe31e5-e18c-4fce-ae93-1d378a4d44c5");
  // One hex digit short, so TryParse gives no value.
  EXPECT_FALSE(TGUID::TryParse("{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C}").has_value());
  const TGUID n = TGUID::NewGuid();
  EXPECT_NE(n, TGUID::NewGuid());
  // Index 14 of the base name is the version digit, which is 4 for a random GUID.
  EXPECT_EQ(n.ToBaseName()[14], '4');
}

TEST(Clock, FakeClockMakesHoursPassInMilliseconds) {
  auto fake = std::make_shared<TFakeClock>(EncodeDate(2026, 1, 1), 0);
  TScopedClock scope(fake);
  const int64_t start = MonotonicMilliSeconds();
  // The fake Sleep returns at once, but it advances both the monotonic count and Now by the whole
  // hour.
  Sleep(3600 * 1000);
  EXPECT_EQ(MonotonicMilliSeconds() - start, 3600 * 1000);
  EXPECT_EQ(DateTimeToStr(Now()), "2026-01-01 01:00:00");
}
