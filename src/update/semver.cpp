/*
 * Parses semantic versions and puts them in order of precedence. parse_semver takes the text apart
 * from the back: build metadata, then the pre-release, then the three numbers. compare relies on
 * what parsing refused, above all leading zeros, to order numeric identifiers as text without
 * converting them.
 */
#include "update/semver.hpp"

#include <charconv>

namespace kivo_desktop::update {

namespace {

// False for empty text, as is identifier_chars, so split() refuses empty parts such as the middle
// one of "1..2".
bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

bool identifier_chars(std::string_view s) {
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return !s.empty();
}

// Refuses leading zeros and values beyond 64 bits; "0" itself passes.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Splits at `sep`; every part must satisfy `ok`.
template <class F>
std::optional<std::vector<std::string>> split(std::string_view s, char sep, F ok) {
  std::vector<std::string> parts;
  while (true) {
    const auto at = s.find(sep);
    const std::string_view part = s.substr(0, at);
    if (!ok(part)) return std::nullopt;
    parts.emplace_back(part);
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  SemVer v;
  // Cut off before the dash is looked for, since build metadata may hold dashes: "1.0.0+a-b" has
  // no pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    if (!split(build, '.', identifier_chars)) return std::nullopt;
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  // The first dash starts the pre-release and later ones belong to it: "1.0.0-a-b" has the
  // identifier "a-b".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = split(text.substr(dash + 1), '.', [](std::string_view id) {
      return identifier_chars(id) && !(all_digits(id) && id.size() > 1 && id[0] == '0');
    });
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  auto core = split(text, '.', [](std::string_view n) { return number(n).has_value(); });
  if (!core || core->size() != 3) return std::nullopt;
  // These hold values, because split() accepted the parts by the same number() test.
  v.major = *number((*core)[0]);
  v.minor = *number((*core)[1]);
  v.patch = *number((*core)[2]);
  return v;
}

// Build metadata takes no part, so versions that differ only there compare as equal here, though
// their fields differ.
std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // The operands are swapped: for 1.0.0 against 1.0.0-rc.1 this compares 2 with 0 and gives
  // greater.
  if (a.pre.empty() || b.pre.empty()) return b.pre.size() <=> a.pre.size();  // a release ranks higher
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    const bool xn = all_digits(x);
    const bool yn = all_digits(y);
    if (xn && yn) {
      // Numeric identifiers have no leading zeros, so the longer one is larger.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      // At equal length, text order is numeric order.
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      // A numeric identifier ranks below one with letters or dashes.
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // With all shared identifiers equal, the longer list ranks higher: "rc" comes before "rc.1".
  return a.pre.size() <=> b.pre.size();
}

}  // namespace kivo_desktop::update
