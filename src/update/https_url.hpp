#pragma once
// The HTTPS addresses the updater fetches: the feed, the packages it names and the redirects on
// the way. Nothing but "https" is accepted, and no user name or password in the address.

#include "base/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace kivo_desktop::update {

struct HttpsUrl {
  std::string host;  // a DNS name or an address; IPv6 without its brackets
  std::uint16_t port = 443;
  std::string target = "/";  // path and query, the fragment dropped
  friend bool operator==(const HttpsUrl&, const HttpsUrl&) = default;
};

// "https://host[:port][/path][?query][#fragment]"; the scheme and host are case-insensitive
// (the host is kept in lower case).
[[nodiscard]] kivo_core::Result<HttpsUrl, kivo_core::TextError> parse_https_url(std::string_view url);

// A redirect's Location: an absolute HTTPS address, or an absolute path on the same server.
[[nodiscard]] kivo_core::Result<HttpsUrl, kivo_core::TextError> resolve_location(const HttpsUrl& base,
                                                                                 std::string_view location);

// The Host header: the host, bracketed when it is an IPv6 address, with ":port" unless 443.
[[nodiscard]] std::string host_header(const HttpsUrl& url);

}  // namespace kivo_desktop::update
