#include "server_time.hpp"

#include <charconv>

namespace kivo_core::server_time {

namespace {

constexpr std::int64_t ms_per_day = 86'400'000;

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads `n` ASCII digits at `p`; -1 when one is not a digit.
constexpr int read_digits(const char* p, int n) {
  int v = 0;
  for (int i = 0; i < n; ++i) {
    if (!is_digit(p[i])) return -1;
    v = v * 10 + (p[i] - '0');
  }
  return v;
}

constexpr bool is_leap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// Floor division for a positive divisor, without overflow for any numerator.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b < 0) ? q - 1 : q;
}

// Days from 1970-01-01 by the era method: eras of 400 years, years counted from March.
template <class Int>
constexpr Int civil_to_days(Int year, Int month, Int day) {
  const Int y = year - (month <= 2 ? 1 : 0);
  const Int era = (y >= 0 ? y : y - 399) / 400;
  const Int yoe = y - era * 400;                          // [0, 399]
  const Int mp = month > 2 ? month - 3 : month + 9;       // March is 0
  const Int doy = (153 * mp + 2) / 5 + day - 1;
  const Int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of days_from_civil; exact for every day count that a 64-bit millisecond value
// can reach (about +-1.07e11 days).
constexpr Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const auto doe = static_cast<std::uint64_t>(z - era * 146097);                // [0, 146096]
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);  // [0, 365]
  const std::uint64_t mp = (5 * doy + 2) / 153;                       // [0, 11], March first
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {m <= 2 ? y + 1 : y, m, d};
}

char* put2(char* p, unsigned v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

}  // namespace

std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Real dates take the 64-bit path; anything else is computed in 128 bits so that no input
  // overflows, and the result wraps (conversion to a narrower signed type is modular).
  constexpr std::int64_t bound = std::int64_t{1} << 40;
  auto small = [](std::int64_t v) { return v > -bound && v < bound; };
  if (small(year) && small(month) && small(day)) return civil_to_days<std::int64_t>(year, month, day);
  return static_cast<std::int64_t>(civil_to_days<__int128>(year, month, day));
}

std::int64_t days_in_month(std::int64_t year, std::int64_t month) {
  static constexpr std::int64_t lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && is_leap(year)) return 29;
  return lengths[month - 1];
}

std::optional<std::int64_t> parse(std::string_view text) {
  // Date "YYYY-MM-DD", "T", time "hh:mm:ss", optional ".fraction", "Z".
  constexpr std::size_t fixed = 10 + 1 + 8;
  if (text.size() < fixed + 1 || text.back() != 'Z') return std::nullopt;
  const char* s = text.data();
  if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  const int year = read_digits(s, 4);
  const int month = read_digits(s + 5, 2);
  const int day = read_digits(s + 8, 2);
  const int hour = read_digits(s + 11, 2);
  const int minute = read_digits(s + 14, 2);
  const int second = read_digits(s + 17, 2);
  if ((year | month | day | hour | minute | second) < 0) return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return std::nullopt;
  }

  std::int64_t millis = 0;
  const std::size_t rest = text.size() - 1 - fixed;  // bytes between the seconds and the "Z"
  if (rest != 0) {
    if (s[fixed] != '.' || rest == 1) return std::nullopt;
    const std::string_view fraction = text.substr(fixed + 1, rest - 1);
    std::size_t significant = fraction.size();  // digits after the leading zeros
    bool leading = true;
    for (std::size_t i = 0; i < fraction.size(); ++i) {
      const char c = fraction[i];
      if (!is_digit(c)) return std::nullopt;
      if (leading && c == '0') {
        --significant;
      } else {
        leading = false;
      }
      if (i < 3) millis += (c - '0') * (i == 0 ? 100 : i == 1 ? 10 : 1);
    }
    constexpr std::string_view max = "9223372036854775807";
    if (significant > max.size()) return std::nullopt;
    if (significant == max.size() && fraction.substr(fraction.size() - significant) > max) {
      return std::nullopt;
    }
  }

  const std::int64_t days = days_from_civil(year, month, day);
  const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second;
  return seconds * 1000 + millis;
}

std::string format(std::int64_t ms) {
  std::int64_t days = ms / ms_per_day;
  std::int64_t of_day = ms % ms_per_day;
  if (of_day < 0) {
    of_day += ms_per_day;
    --days;
  }
  const Civil date = civil_from_days(days);
  const auto ms_of_day = static_cast<unsigned>(of_day);

  // Longest: "-292275055-05-16T16:47:04.192Z", 30 bytes.
  char buf[48];
  char* p = buf;
  std::int64_t year = date.year;
  if (year < 0) {
    *p++ = '-';
    year = -year;  // at most about 2.9e8 in magnitude
  }
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, year);
  (void)ec;
  const auto written = static_cast<std::size_t>(end - digits);
  const std::size_t width = date.year < 0 ? 3 : 4;
  for (std::size_t i = written; i < width; ++i) *p++ = '0';
  for (const char* d = digits; d != end; ++d) *p++ = *d;
  *p++ = '-';
  p = put2(p, date.month);
  *p++ = '-';
  p = put2(p, date.day);
  *p++ = 'T';
  p = put2(p, ms_of_day / 3'600'000);
  *p++ = ':';
  p = put2(p, ms_of_day / 60'000 % 60);
  *p++ = ':';
  p = put2(p, ms_of_day / 1000 % 60);
  *p++ = '.';
  const unsigned milli = ms_of_day % 1000;
  *p++ = static_cast<char>('0' + milli / 100);
  p = put2(p, milli % 100);
  *p++ = 'Z';
  return std::string(buf, p);
}

}  // namespace kivo_core::server_time
