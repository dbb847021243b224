#pragma once
// The login name: the environment variable USER when it is set and valid UTF-8, else USERNAME
// under the same condition, else none. An empty value counts as set and is not trimmed.

#include <optional>
#include <string>

namespace kivo_desktop {

[[nodiscard]] std::optional<std::string> os_account();

}  // namespace kivo_desktop
