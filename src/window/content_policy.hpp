#pragma once
// The page's content-security policy and the origin the page is served from.

#include <string>
#include <string_view>

namespace kivo_desktop::window {

// The custom scheme that serves the embedded assets, and the one origin of the page.
inline constexpr std::string_view asset_scheme = "kivo";
inline constexpr std::string_view page_origin = "kivo://localhost";

// "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ..."
[[nodiscard]] std::string content_security_policy();

// The policy for one served document: the entry document also admits its build-computed
// script hash ("'sha256-...'"), which joins 'self' as the script sources.
[[nodiscard]] std::string content_security_policy_for(std::string_view path, std::string_view index_script_hash);

// True for a URL inside the page's origin ("kivo://localhost/..."): the only place the view may go.
[[nodiscard]] bool is_page_url(std::string_view url);

}  // namespace kivo_desktop::window
