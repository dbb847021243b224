/*
 * Ties a package signature to the release the feed announces. signed_version cuts the version
 * field out of the trusted comment, and check_signed_version parses that field and the announced
 * text and accepts them only when they compare equal.
 */
#include "update/signed_version.hpp"

#include "update/semver.hpp"

namespace kivo_desktop::update {

// Each pass tests one field, then drops it with its tab; the last field has no tab and ends the
// search. The result is a view into trusted_comment, whose characters must outlive it.
std::optional<std::string_view> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view tag = "version:";
  while (true) {
    const auto tab = trusted_comment.find('\t');
    const std::string_view field = trusted_comment.substr(0, tab);
    if (field.starts_with(tag)) return field.substr(tag.size());
    if (tab == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(tab + 1);
  }
}

kivo_core::Result<void, kivo_core::TextError> check_signed_version(std::string_view trusted_comment,
                                                                   std::string_view announced) {
  const auto signed_for = signed_version(trusted_comment);
  if (!signed_for)
    return kivo_core::TextError::of(
        "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
        "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.");
  const auto a = parse_semver(*signed_for);
  const auto b = parse_semver(announced);
  // A text that does not parse is refused even when both sides are identical. Build metadata does
  // not count: 1.2.0+a matches 1.2.0+b.
  if (a && b && compare(*a, *b) == 0) return {};
  return kivo_core::TextError::of("The update was signed for version " + std::string(*signed_for) +
                                  " but the update endpoint announced version " + std::string(announced) +
                                  ". The endpoint response may have been tampered with to force installing a "
                                  "different release.");
}

}  // namespace kivo_desktop::update
