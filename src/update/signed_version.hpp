#pragma once
// The release a signature was made for. A signature's trusted comment holds tab-separated fields;
// the one beginning "version:" names the version the package was built as, so a feed cannot pass
// an older, correctly signed package off as the release it announces.

#include "base/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kivo_desktop::update {

// The text after "version:" of the first field that begins with it, or nothing.
[[nodiscard]] std::optional<std::string_view> signed_version(std::string_view trusted_comment);

// The comment names a version, and it is the announced one (leading "v" characters ignored on
// both sides, compared as semantic versions).
[[nodiscard]] kivo_core::Result<void, kivo_core::TextError> check_signed_version(std::string_view trusted_comment,
                                                                                 std::string_view announced);

}  // namespace kivo_desktop::update
