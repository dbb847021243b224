#pragma once
// What the program says about itself: the `about` record and the CTCP VERSION text.

#include <string>
#include <string_view>

namespace kivo_desktop {

inline constexpr std::string_view platform_name = "linux";
inline constexpr std::string_view arch_name = "x86_64";

// {"version":...,"platform":"linux","arch":"x86_64"}
[[nodiscard]] std::string about_json(std::string_view version);

// "kivo v{version} [by vorn] (linux/x86_64)"
[[nodiscard]] std::string ctcp_version_text(std::string_view version);

// Hands the CTCP VERSION text to the session engine; once per process, at start-up.
void announce_client_version(std::string_view version);

}  // namespace kivo_desktop
