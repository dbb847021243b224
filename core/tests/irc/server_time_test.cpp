/*
 * Checks the conversion between server time texts and milliseconds since 1970, and the calendar
 * arithmetic for it. Tables fix single results for parse and format, a day-by-day count checks
 * days_from_civil, and a last test sends instants from the years 0 to 9999 through format and
 * parse in both directions. The count takes its month lengths from days_in_month, and the round
 * trip takes its year limits from days_from_civil, so a fault in either can surface in several
 * tests.
 */
#include "server_time.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace kivo_core::server_time {
namespace {

TEST(ServerTimeParse, AcceptedTexts) {
  struct Case {
    std::string_view text;
    std::int64_t ms;
  };
  // Second 60 is accepted and counts on into the next minute, so 00:00:60 equals 00:01:00.
  // Fractions are cut to milliseconds, not rounded: .1239 gives 123. What limits a long fraction
  // is the number its digits form, not how many there are: twenty digits forming 1 pass, and so
  // does 9223372036854775807, the largest int64_t, while one more is refused in the next test.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:00.000Z", 0},
      {"2000-02-29T12:34:56.789Z", 951827696789},
      {"2024-01-01T00:00:60Z", 1704067260000},
      {"2024-01-01T00:01:00Z", 1704067260000},
      {"2024-01-01T00:00:00.5Z", 1704067200500},
      {"2024-01-01T00:00:00.12Z", 1704067200120},
      {"2024-01-01T00:00:00.1239Z", 1704067200123},
      {"2024-01-01T00:00:00.00000000000000000001Z", 1704067200000},
      {"2024-01-01T00:00:00.9223372036854775807Z", 1704067200922},
      {"2024-01-01T00:00:00.0009223372036854775807Z", 1704067200000},
      {"1969-12-31T23:59:59.999Z", -1},
      {"0000-01-01T00:00:00Z", -62167219200000},
      {"0000-02-29T00:00:00Z", -62162121600000},  // year 0 is a leap year
      {"9999-12-31T23:59:60.999Z", 253402300800999},
      {"2023-12-31T23:59:59Z", 1704067199000},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.ms) << c.text;
}

TEST(ServerTimeParse, RefusedTexts) {
  // The layout is strict: fixed digit counts, capital T and Z, no offset, no signs, and at least
  // one digit after a dot. Days are checked against the month, so 2100-02-29 fails because 2100 is
  // not a leap year.
  const std::string_view refused[] = {
      "",
      "Z",
      "2100-02-29T00:00:00Z",
      "2023-02-29T00:00:00Z",
      "2024-04-31T00:00:00Z",
      "2024-01-01T24:00:00Z",
      "2024-01-01T00:60:00Z",
      "2024-01-01T00:00:61Z",
      "2024-13-01T00:00:00Z",
      "2024-00-01T00:00:00Z",
      "2024-01-00T00:00:00Z",
      "2024-01-32T00:00:00Z",
      "2024-1-01T00:00:00Z",
      "24-01-01T00:00:00Z",
      "02024-01-01T00:00:00Z",
      "2024-01-01t00:00:00Z",
      "2024-01-01T00:00:00z",
      "2024-01-01T00:00:00",
      "2024-01-01T00:00:00+00:00",
      "2024-01-01 00:00:00Z",
      "2024-01-01T00:00:00.Z",
      "2024-01-01T00:00:00.5xZ",
      "2024-01-01T00:00:00.-5Z",
      "2024-01-01T00:00:00.5.5Z",
      "2024-01-01T00:00:00.99999999999999999999Z",
      "2024-01-01T00:00:00.9223372036854775808Z",
      "2024-01-01T00:00:00ZZ",
      "2024-01-01T00:00Z",
      "2024-01-01T0:00:00Z",
      "2024-01-01T00:00:000Z",
      "2024-01-01T00:00:00:00Z",
      "+024-01-01T00:00:00Z",
      "2024-01-+1T00:00:00Z",
      "2024-01-01T00:00:0 Z",
      "2024/01/01T00:00:00Z",
      "2024-01-01TT00:00:00Z",
      "2024-01-01T00:00:00.5TZ",
  };
  for (const auto text : refused) EXPECT_EQ(parse(text), std::nullopt) << text;
}

TEST(ServerTimeFormat, Texts) {
  struct Case {
    std::int64_t ms;
    std::string_view text;
  };
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  // Times before 1970 round down to the earlier second, so -1 is 23:59:59.999 of the day before.
  // Years are padded to four characters with the minus sign counted, giving -001 and -010, and
  // longer years are written in full.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {951827696789, "2000-02-29T12:34:56.789Z"},
      {253402300800000, "10000-01-01T00:00:00.000Z"},
      {-62167219200000, "0000-01-01T00:00:00.000Z"},
      {-62167219200001, "-001-12-31T23:59:59.999Z"},
      {-62482665600000, "-010-01-02T00:00:00.000Z"},
      {-377705116800000, "-9999-01-01T00:00:00.000Z"},
      {-377705116800001, "-10000-12-31T23:59:59.999Z"},
      {max, "292278994-08-17T07:12:55.807Z"},
      {min, "-292275055-05-16T16:47:04.192Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format(c.ms), c.text) << c.ms;
}

// days_from_civil against a plain day-by-day count over the whole four-digit range.
TEST(ServerTimeCalendar, DaysFromCivilCountsEveryDay) {
  std::int64_t expected = days_from_civil(0, 1, 1);
  EXPECT_EQ(expected, -719528);
  for (std::int64_t y = 0; y <= 9999; ++y) {
    for (std::int64_t m = 1; m <= 12; ++m) {
      // The running count moves on by this length, so a wrong month length shows up at the next
      // month's check.
      const std::int64_t length = days_in_month(y, m);
      ASSERT_EQ(days_from_civil(y, m, 1), expected) << y << "-" << m;
      expected += length;
    }
  }
  // After the last month the count stands on the first day of year 10000.
  EXPECT_EQ(expected, days_from_civil(10000, 1, 1));
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(days_from_civil(-1, 12, 31), -719529);
}

TEST(ServerTimeCalendar, DaysInMonth) {
  struct Case {
    std::int64_t year, month, days;
  };
  // Negative years follow the same leap rule: -4 and -400 have 29 days in February, -100 has 28. A
  // month outside 1 to 12 gives 0 rather than an error.
  const Case cases[] = {
      {2023, 2, 28}, {2024, 2, 29}, {2100, 2, 28}, {2000, 2, 29}, {0, 2, 29},   {-4, 2, 29},
      {-100, 2, 28}, {-400, 2, 29}, {2023, 1, 31}, {2023, 4, 30}, {2023, 12, 31}, {2023, 11, 30},
      {2023, 0, 0},  {2023, 13, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(days_in_month(c.year, c.month), c.days) << c.year << "-" << c.month;
}

// Extreme arguments must stay defined (the sanitizer build checks for overflow).
TEST(ServerTimeCalendar, ExtremeArgumentsAreDefined) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  for (const std::int64_t v : {min, min + 1, std::int64_t{-1}, std::int64_t{0}, max - 1, max}) {
    (void)days_from_civil(v, v, v);
    (void)days_from_civil(v, 2, 1);
    EXPECT_GE(days_in_month(v, 2), 28);
    const std::string text = format(v);
    EXPECT_EQ(text.back(), 'Z');
  }
  // Far years keep the 400-year cycle, on both sides of where the arithmetic widens.
  for (const std::int64_t y : {std::int64_t{1} << 40, -(std::int64_t{1} << 40), std::int64_t{1} << 45}) {
    // 400 years hold 400 * 365 + 97 leap days = 146097 days, wherever the span starts.
    EXPECT_EQ(days_from_civil(y, 3, 1) - days_from_civil(y - 400, 3, 1), 146097) << y;
    EXPECT_EQ(days_from_civil(y + 400, 1, 1) - days_from_civil(y, 1, 1), 146097) << y;
  }
}

// Two digits with a leading zero; v must lie in 0 to 99, or the characters are not digits.
std::string two(int v) { return std::string(1, char('0' + v / 10)) + char('0' + v % 10); }

// For every year 0000 to 9999: a handful of instants written and read back, in both directions.
TEST(ServerTimeRoundTrip, EveryFourDigitYear) {
  std::mt19937_64 rng(42);
  for (int y = 0; y <= 9999; ++y) {
    const std::int64_t start = days_from_civil(y, 1, 1) * 86400000;
    const std::int64_t end = days_from_civil(y + 1, 1, 1) * 86400000;
    // Both bounds are inclusive, hence end - 1: end already belongs to the next year.
    std::uniform_int_distribution<std::int64_t> within(start, end - 1);
    // The last millisecond of 28 February and the first of 1 March are adjacent in a common year
    // and a day apart in a leap year.
    for (const std::int64_t ms : {start, end - 1, days_from_civil(y, 2, 28) * 86400000 + 86399999,
                                  days_from_civil(y, 3, 1) * 86400000, within(rng), within(rng)}) {
      const std::string text = format(ms);
      ASSERT_EQ(parse(text), ms) << text;
    }
    const int month = 1 + y % 12;
    // Stays within 1 to 28, so the date exists in any month.
    const int day = 1 + y % 28;
    std::string year = std::to_string(y);
    // Years up to 9999 have at most four digits, so the subtraction can't wrap.
    year.insert(0, 4 - year.size(), '0');
    // Year 2024 gives 2024-09-09T08:44:08.324Z. Milliseconds run from 100 to 999 because to_string
    // doesn't pad, and seconds stay below 60 because a 60 would be written back as the next
    // minute.
    const std::string text = year + "-" + two(month) + "-" + two(day) + "T" + two(y % 24) + ":" +
                             two(y % 60) + ":" + two((y * 7) % 60) + "." + std::to_string(100 + y % 900) +
                             "Z";
    const auto ms = parse(text);
    // Must come before *ms is read, since parse returns an empty optional for a refused text.
    ASSERT_TRUE(ms) << text;
    ASSERT_EQ(format(*ms), text);
  }
}

}  // namespace
}  // namespace kivo_core::server_time
