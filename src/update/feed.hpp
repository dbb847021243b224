#pragma once
// The release feed: one JSON document at the update endpoint describing the newest release.
//
//   {"version": "2.1.0",                       semantic version, leading "v" allowed
//    "notes": "What changed ...",               optional
//    "pub_date": "2026-12-01T10:00:00Z",        optional, shown as given
//    "platforms": {
//      "linux-x86_64": {"url": "https://...",   the package (a single-file image), HTTPS only
//                       "signature": "..."}}}   its minisign signature file, in Base64
//
// Keys not named here are skipped, so the feed can grow; a key given twice is refused.

#include "base/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kivo_desktop::update {

inline constexpr std::string_view kPlatform = "linux-x86_64";

// A release this copy can install.
struct UpdateOffer {
  std::string version;  // as the feed announced it
  std::string notes;
  std::optional<std::string> date;
  std::string url;
  std::string signature;  // the signature file's text
  friend bool operator==(const UpdateOffer&, const UpdateOffer&) = default;
};

// Reads the feed. The answer holds an offer when the feed announces a version newer than
// `current` with a package for `platform`, and nothing when this copy is up to date (or the
// release has no package for this platform).
[[nodiscard]] kivo_core::Result<std::optional<UpdateOffer>, kivo_core::TextError> read_feed(
    std::string_view document, std::string_view current, std::string_view platform = kPlatform);

}  // namespace kivo_desktop::update
