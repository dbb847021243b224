/*
 * Turns address text into a checked host, port and request target, and builds the Host header
 * value back from them. parse_https_url drops the fragment, splits the server part from the target
 * and checks each piece before storing it. resolve_location keeps the server of its base for a
 * path, and hands other text to parse_https_url, so a redirect meets the same rules as a first
 * address. A refusal quotes the text that was refused.
 */
#include "update/https_url.hpp"

#include <charconv>

namespace kivo_desktop::update {

namespace {

kivo_core::TextError not_https(std::string_view url) {
  return kivo_core::TextError::of("\"" + std::string(url) + "\" is not an HTTPS address.");
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// `prefix` must already be in lower case, since only the characters of `s` are lowered.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower(s[i]) != prefix[i]) return false;
  return true;
}

// Characters allowed in a path or query: printable ASCII without space, quotes, angle brackets,
// backslash, braces, "|", "^" and "`".
bool target_char(char c) {
  // Unsigned, so that bytes from 0x80 up compare as large values whether or not char is signed.
  // Line breaks and other control characters fall under the first test.
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7f) return false;
  switch (c) {
    case '"': case '<': case '>': case '\\': case '{': case '}': case '|': case '^': case '`':
      return false;
    default:
      return true;
  }
}

// Expects a character already passed through lower(); a capital letter is refused.
bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

kivo_core::Result<HttpsUrl, kivo_core::TextError> parse_https_url(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (!starts_with_nocase(url, scheme)) return not_https(url);
  std::string_view rest = url.substr(scheme.size());
  // The fragment goes first, so that a "/" or "?" inside it is not taken for the start of the
  // target: "host#a/b" leaves just "host".
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const auto path_at = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, path_at);
  std::string_view target = path_at == std::string_view::npos ? std::string_view() : rest.substr(path_at);

  HttpsUrl out;
  std::string_view port_text;
  // A bracketed address holds colons of its own, so the port is looked for after the bracket:
  // "[::1]:8443" gives host "::1" and port 8443.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return not_https(url);
    const std::string_view address = authority.substr(1, close - 1);
    if (address.empty()) return not_https(url);
    for (char c : address) {
      const char l = lower(c);
      if (!((l >= '0' && l <= '9') || (l >= 'a' && l <= 'f') || l == ':' || l == '.')) return not_https(url);
      out.host.push_back(l);
    }
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return not_https(url);
      port_text = after.substr(1);
      if (port_text.empty()) return not_https(url);
    }
  } else {
    const auto colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (host.empty()) return not_https(url);
    for (char c : host) {
      const char l = lower(c);
      if (!host_char(l)) return not_https(url);  // also refuses "user@host"
      out.host.push_back(l);
    }
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      if (port_text.empty()) return not_https(url);
    }
  }
  // Empty here means that no colon was given, and the port stays 443. from_chars stops at the
  // first character that is not a digit, so the end test refuses "443x" and "1:2"; the range test
  // keeps the cast from cutting off bits.
  if (!port_text.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || value == 0 || value > 65535)
      return not_https(url);
    out.port = static_cast<std::uint16_t>(value);
  }
  for (char c : target)
    if (!target_char(c)) return not_https(url);
  // The stored target begins with "/" in each case: "?a=1" becomes "/?a=1".
  if (target.empty()) out.target = "/";
  else if (target.starts_with('?')) out.target = "/" + std::string(target);
  else out.target = std::string(target);
  return out;
}

kivo_core::Result<HttpsUrl, kivo_core::TextError> resolve_location(const HttpsUrl& base, std::string_view location) {
  // "//host/path" names another server rather than a path, so it goes to parse_https_url, which
  // refuses it for lack of a scheme.
  if (location.starts_with('/') && !location.starts_with("//")) {
    HttpsUrl out = base;
    std::string_view target = location.substr(0, location.find('#'));
    for (char c : target)
      if (!target_char(c)) return not_https(location);
    out.target = std::string(target);
    return out;
  }
  return parse_https_url(location);
}

std::string host_header(const HttpsUrl& url) {
  // A colon marks an IPv6 address, because parse_https_url lets none into another kind of host.
  std::string out = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  if (url.port != 443) out += ":" + std::to_string(url.port);
  return out;
}

}  // namespace kivo_desktop::update
