#pragma once
// Semantic versions as release feeds and signatures name them: MAJOR.MINOR.PATCH with an
// optional pre-release ("-rc.1") and build metadata ("+abc"), after any leading "v" characters.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_desktop::update {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
  std::string build;             // build metadata, which takes no part in comparison
};

// Nothing when `text` is not a semantic version (leading zeros, empty identifiers, characters
// other than ASCII letters, digits and "-" in identifiers, numbers beyond 64 bits).
[[nodiscard]] std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: numbers first, then a release above its pre-releases, then the pre-release
// identifiers one by one (numeric below alphanumeric, numbers by value, text by bytes, a shorter
// list below a longer one that begins with it). Build metadata is ignored.
[[nodiscard]] std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace kivo_desktop::update
