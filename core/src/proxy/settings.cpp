/*
 * Cleans and checks proxy settings, converts them to and from JSON, and picks the ones a
 * connection uses. Reading JSON checks types and kind names only; cleaned is the step that trims,
 * fills in the Tor defaults and refuses bad hosts, ports and usernames. choose hands on its pick
 * uncleaned, so the settings must go through cleaned, as Proxy::create does, before they are used.
 */
#include "proxy/settings.hpp"

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "proxy/address.hpp"

#include <array>
#include <ostream>

namespace kivo_core::proxy {

namespace {

// The position of a name is the numeric value of its ProxyKind. to_string and read_proxy_settings
// both rely on that, so the order must change together with the enum.
constexpr std::array<std::string_view, 4> kind_names = {"none", "tor", "socks5", "http"};
constexpr std::string_view default_tor_host = "127.0.0.1";
constexpr std::uint16_t default_tor_port = 9050;
// In bytes; a SOCKS5 login stores the username's length in a single byte.
constexpr std::size_t max_username = 255;

constexpr bool control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Calls `accept` with each code point until it answers false; false also for invalid UTF-8.
template <class F>
bool every_code_point(std::string_view text, F&& accept) {
  std::size_t pos = 0;
  // An empty text passes without a call to `accept`, so emptiness has to be checked elsewhere, as
  // cleaned does for the host.
  while (pos < text.size()) {
    const utf8::Decoded d = utf8::decode(text, pos);
    if (!d.valid || !accept(d.code_point)) return false;
    pos += d.length;
  }
  return true;
}

bool valid_host(std::string_view host) {
  bool colon = false;
  const bool ok = every_code_point(host, [&colon](char32_t c) {
    if (unicode_space::is_space(c) || control(c)) return false;
    // Refuses pieces of a URL, such as a path or a login. Brackets around a valid IPv6 address are
    // already gone by now, so "[proxy]" fails here.
    if (c == '/' || c == '@' || c == '[' || c == ']') return false;
    if (c == ':') colon = true;
    return true;
  });
  if (!ok) return false;
  // A colon is allowed only inside an IPv6 address: "::1" passes, while "proxy:1080" is refused
  // because the port has its own field.
  return !colon || is_ipv6(host);
}

bool valid_username(std::string_view username, ProxyKind kind) {
  if (username.size() > max_username) return false;
  return every_code_point(username, [kind](char32_t c) {
    if (control(c)) return false;
    // A colon would end the username early in HTTP Basic login; SOCKS5 sends the username with its
    // length, so there it is allowed.
    return !(kind == ProxyKind::http && c == ':');
  });
}

Result<ProxySettings, TextError> refuse(std::string_view sentence) { return TextError::of(std::string(sentence)); }

}  // namespace

std::string_view to_string(ProxyKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  // A value outside the table is written as "none" instead of reading past the end.
  return i < kind_names.size() ? kind_names[i] : kind_names[0];
}

Result<ProxySettings, TextError> ProxySettings::cleaned() const {
  std::string_view clean_host = unicode_space::trim(host);
  const std::string_view clean_username = unicode_space::trim(username);
  // The size test matters for a lone "[" or "]" and for an empty host, where size() - 2 would wrap
  // around. "[::1]" becomes "::1", and authority puts the brackets back when it writes the
  // address.
  if (clean_host.size() >= 2 && clean_host.front() == '[' && clean_host.back() == ']' &&
      is_ipv6(clean_host.substr(1, clean_host.size() - 2)))
    clean_host = clean_host.substr(1, clean_host.size() - 2);

  ProxySettings out;
  out.kind = kind;
  out.host = std::string(clean_host);
  out.port = port;
  switch (kind) {
    case ProxyKind::none:
      // Returns defaults, so a leftover host, port or username is dropped without being checked.
      return ProxySettings{};
    case ProxyKind::tor:
      if (out.host.empty()) out.host = std::string(default_tor_host);
      if (out.port == 0) out.port = default_tor_port;
      break;
    case ProxyKind::socks5:
    case ProxyKind::http:
      if (out.host.empty()) return refuse(address_refusal);
      out.username = std::string(clean_username);
      break;
  }
  // Must follow the switch: by now Tor's port 0 has been replaced, so a 0 left here belongs to
  // another kind and is refused.
  if (!valid_host(out.host) || out.port == 0) return refuse(address_refusal);
  if (!valid_username(out.username, kind)) return refuse(username_refusal);
  return out;
}

void append_json(const ProxySettings& settings, std::string& out) {
  json::ObjectWriter o(out);
  o.string("kind", to_string(settings.kind));
  o.string("host", settings.host);
  o.unsigned_integer("port", settings.port);
  o.string("username", settings.username);
  o.end();
}

std::string to_json(const ProxySettings& settings) {
  std::string out;
  append_json(settings, out);
  return out;
}

Result<ProxySettings, json::Error> read_proxy_settings(const json::Value& value) {
  // Starts from the defaults, which a field absent from the JSON keeps.
  ProxySettings s;
  const auto kind = [&s](const json::Value& v) -> json::ReadResult<void> {
    if (!v.is_string()) return json::invalid_type(v, "variant identifier");
    for (std::size_t i = 0; i < kind_names.size(); ++i) {
      if (v.string == kind_names[i]) {
        s.kind = static_cast<ProxyKind>(i);
        return {};
      }
    }
    return json::unknown_variant(v.string, kind_names);
  };
  // Makes a reader that writes straight into the given string, so one lambda serves both host and
  // username.
  const auto text = [](std::string& into) {
    return [&into](const json::Value& v) -> json::ReadResult<void> {
      into = KIVO_TRY(json::read_string(v));
      return {};
    };
  };
  const auto port = [&s](const json::Value& v) -> json::ReadResult<void> {
    s.port = KIVO_TRY(json::read_u16(v));
    return {};
  };
  const json::Field fields[] = {
      {"kind", kind, /*may_be_absent=*/true},
      {"host", text(s.host), /*may_be_absent=*/true},
      {"port", port, /*may_be_absent=*/true},
      {"username", text(s.username), /*may_be_absent=*/true},
  };
  if (value.is_array()) {
    // The positional form: trailing values may be left out, extra ones may not.
    if (value.items.size() > std::size(fields)) return json::invalid_length(value.items.size(), "fewer elements in array");
    for (std::size_t i = 0; i < value.items.size(); ++i) KIVO_TRY_VOID(fields[i].read(value.items[i]));
    return s;
  }
  KIVO_TRY_VOID(json::read_record(value, "ProxySettings", fields, {.allow_array = false}));
  return s;
}

Result<ProxySettings, json::Error> read_proxy_settings(std::string_view text) {
  return json::read_text(text, [](const json::Value& v) { return read_proxy_settings(v); });
}

std::ostream& operator<<(std::ostream& os, const ProxySettings& settings) { return os << to_json(settings); }

bool ChosenProxy::takes_password() const {
  if (settings.kind != ProxyKind::socks5 && settings.kind != ProxyKind::http) return false;
  // Trims as cleaned does, so a username of spaces takes no password, just as Proxy::create would
  // then build no login.
  return !unicode_space::trim(settings.username).empty();
}

std::ostream& operator<<(std::ostream& os, const ChosenProxy& chosen) {
  os << to_json(chosen.settings) << " from ";
  if (chosen.server_id) return os << "server " << *chosen.server_id;
  return os << "the profile";
}

Result<ChosenProxy, TextError> choose(std::int64_t server_id, const std::optional<ProxySettings>& server_settings,
                                      const ProfileProxy& profile_proxy) {
  // Settings of kind none count as a choice too: such a server connects directly even when the
  // profile has a proxy. The profile is not asked at all in this case, so a failure to read it
  // cannot matter.
  if (server_settings) return ChosenProxy{*server_settings, server_id};
  auto profile = profile_proxy();
  if (!profile) return profile.error();
  // The missing server id marks the settings as the profile's, which the stream output above
  // relies on.
  return ChosenProxy{std::move(*profile), std::nullopt};
}

}  // namespace kivo_core::proxy
