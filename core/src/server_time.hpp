#pragma once
// The IRCv3 server-time text (UTC, "YYYY-MM-DDThh:mm:ss[.fraction]Z") and milliseconds since the
// Unix epoch, in the proleptic Gregorian calendar.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo_core::server_time {

// Milliseconds since the epoch, or nothing when `text` is not exactly of the accepted form.
// A second of 60 reads as second 0 of the next minute; a fraction is cut to milliseconds.
[[nodiscard]] std::optional<std::int64_t> parse(std::string_view text);

// "YYYY-MM-DDThh:mm:ss.mmmZ" for any value; years beyond four digits are written in full, years
// before 0 with a minus sign counted in the four-character width.
[[nodiscard]] std::string format(std::int64_t ms);

// Days from 1970-01-01 to the given date (negative before it). Defined for every input; a count
// that does not fit 64 bits (years beyond about 2.5e16) wraps.
[[nodiscard]] std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);

// 28 to 31 for months 1 to 12; 0 for any other month.
[[nodiscard]] std::int64_t days_in_month(std::int64_t year, std::int64_t month);

}  // namespace kivo_core::server_time
