/*
 * Cleans and checks the optional details of a server entry, and converts them to and from JSON.
 * cleaned() works on a copy: it trims and normalizes the fields, then checks the results and
 * returns either the copy or the sentence for the first rule broken. Reading JSON checks only its
 * shape, so values from read_server_details still have to pass through cleaned() before these
 * rules hold. The key names in append_json and read_server_details must stay the same for written
 * text to be read back.
 */
#include "servers/details.hpp"

#include "base/json_writer.hpp"
#include "irc/protocol/text.hpp"
#include "servers/text_rules.hpp"
#include "tls/extra_roots.hpp"
#include "tls/fingerprint.hpp"
#include "websocket/path.hpp"

#include <algorithm>
#include <array>
#include <ostream>

namespace kivo_core::servers {

namespace {

// These limits are compared with string sizes, so they count UTF-8 bytes and not characters.
constexpr std::size_t max_alt_nickname = 64;
constexpr std::size_t max_username = 64;
constexpr std::size_t max_realname = 200;

StoreError refuse(std::string_view sentence) { return StoreError::invalid(std::string(sentence)); }

// Every entry trimmed; blank ones dropped.
std::vector<std::string> trimmed_list(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const std::string& entry : entries) {
    const std::string_view t = unicode_space::trim(entry);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

// The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
// would end before it.
bool no_line_break_or_nul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == s.npos; }

bool valid_alt_nickname(std::string_view nick) {
  return nick.size() <= max_alt_nickname && irc::valid_nickname(nick);
}

// An empty username is accepted as not set. A leading ':' would start a trailing parameter in an
// IRC message, and '@' separates user from host in a nick!user@host prefix.
bool valid_username(std::string_view name) {
  if (name.empty()) return true;
  if (name.size() > max_username || name.front() == ':') return false;
  return text::all_of(name, [](char32_t c) { return !unicode_space::is_space(c) && !text::is_control(c) && c != '@'; });
}

// Spaces are allowed here, unlike in a username, and an empty name passes. 200 bytes hold 200
// ASCII characters but only 100 that take two bytes each.
bool valid_realname(std::string_view name) {
  return name.size() <= max_realname && no_line_break_or_nul(name) && utf8::valid(name);
}

// A comma separates channels in an IRC JOIN, so an entry containing one would name several
// channels.
bool valid_autojoin(std::string_view channel) {
  if (channel.empty() || (channel.front() != '#' && channel.front() != '&')) return false;
  return text::no_space_or_control(channel) && channel.find(',') == channel.npos;
}

// The line break check keeps one entry from becoming several IRC lines.
bool valid_command(std::string_view command) {
  return !command.empty() && command.front() == '/' && no_line_break_or_nul(command) && utf8::valid(command);
}

// An empty list passes, so each list in ServerDetails may be left empty.
template <class F>
bool all(const std::vector<std::string>& entries, F&& valid) {
  return std::all_of(entries.begin(), entries.end(), [&](const std::string& e) { return valid(e); });
}

}  // namespace

// The checks run on `out`, never on the untrimmed input, so surrounding space alone does not cause
// a refusal. When several fields are wrong, the order of the checks decides which sentence the
// caller gets.
StoreResult<ServerDetails> ServerDetails::cleaned() const {
  ServerDetails out;
  out.alt_nicknames = trimmed_list(alt_nicknames);
  out.username = std::string(unicode_space::trim(username));
  out.realname = std::string(unicode_space::trim(realname));
  out.autojoin = trimmed_list(autojoin);
  out.on_connect = trimmed_list(on_connect);
  out.regain = regain;
  out.trusted_roots = trusted_roots;
  if (proxy) {
    auto clean = proxy->cleaned();
    // The proxy has its own rules; its error text is passed on unchanged.
    if (!clean) return StoreError::invalid(clean.error().text);
    out.proxy = std::move(*clean);
  }
  if (websocket) {
    const std::string_view path = unicode_space::trim(*websocket);
    // A blank path becomes "/", while an absent one stays absent: having a value at all is what
    // carries the choice of WebSocket.
    out.websocket = path.empty() ? std::string("/") : std::string(path);
  }
  for (const std::string& entry : trusted_certificates) {
    std::string fingerprint(unicode_space::trim(entry));
    // Upper-casing ASCII letters before the duplicate check makes two spellings that differ only
    // in case count as one fingerprint; the first occurrence keeps its place in the list. Blank
    // entries are not dropped as in trimmed_list but go to the validity check.
    for (char& c : fingerprint)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!tls::valid_fingerprint(fingerprint)) return refuse("A trusted certificate's fingerprint is not valid.");
    const auto& kept = out.trusted_certificates;
    if (std::find(kept.begin(), kept.end(), fingerprint) == kept.end())
      out.trusted_certificates.push_back(std::move(fingerprint));
  }

  // The root set is built only to learn whether the entries can be used; the result is dropped and
  // `out` keeps the entries themselves.
  if (auto roots = tls::ExtraRoots::from_trusted(out.trusted_roots); !roots)
    return StoreError::invalid(roots.error().text);
  if (!all(out.alt_nicknames, valid_alt_nickname)) return refuse("Enter valid backup nicknames.");
  if (!valid_username(out.username)) return refuse("Enter a username without spaces.");
  if (out.websocket && !websocket::valid_path(*out.websocket))
    return refuse("Enter a WebSocket path starting with /, without spaces.");
  if (!valid_realname(out.realname)) return refuse("Enter the real name on one line.");
  if (!all(out.autojoin, valid_autojoin)) return refuse("Enter channels such as #channel, one per line.");
  if (!all(out.on_connect, valid_command)) return refuse("Start each command with /, one per line.");
  return out;
}

// --- JSON ------------------------------------------------------------------------------------

namespace {

void write_strings(std::string& out, const std::vector<std::string>& list) {
  json::ArrayWriter a(out);
  for (const std::string& s : list) json::write_string(a.next(), s);
  a.end();
}

}  // namespace

// Each key is written even when its value is empty, and an absent proxy becomes null, so the
// object has the same ten keys every time.
void append_json(const ServerDetails& d, std::string& out) {
  json::ObjectWriter o(out);
  write_strings(o.key("altNicknames"), d.alt_nicknames);
  o.string("username", d.username);
  o.string("realname", d.realname);
  write_strings(o.key("autojoin"), d.autojoin);
  write_strings(o.key("onConnect"), d.on_connect);
  o.boolean("regain", d.regain);
  {
    json::ArrayWriter a(o.key("trustedRoots"));
    for (const tls::TrustedRoot& root : d.trusted_roots) tls::write_json(a.next(), root);
    a.end();
  }
  write_strings(o.key("trustedCertificates"), d.trusted_certificates);
  if (d.proxy) proxy::append_json(*d.proxy, o.key("proxy"));
  else json::write_null(o.key("proxy"));
  o.optional_string("websocket", d.websocket);
  o.end();
}

std::string to_json(const ServerDetails& details) {
  std::string out;
  append_json(details, out);
  return out;
}

json::ReadResult<ServerDetails> read_server_details(const json::Value& value) {
  ServerDetails d;
  // The inner lambda refers to the member of `d` that was passed in, not to the parameter, so it
  // stays valid after this call returns. The readers must not outlive `d`.
  const auto strings = [](std::vector<std::string>& into) {
    return [&into](const json::Value& v) -> json::ReadResult<void> {
      into = KIVO_TRY(json::read_list<std::string>(v, json::read_string));
      return {};
    };
  };
  const auto text_field = [](std::string& into) {
    return [&into](const json::Value& v) -> json::ReadResult<void> {
      into = KIVO_TRY(json::read_string(v));
      return {};
    };
  };
  const auto read_regain = [&d](const json::Value& v) -> json::ReadResult<void> {
    d.regain = KIVO_TRY(json::read_bool(v));
    return {};
  };
  const auto read_roots = [&d](const json::Value& v) -> json::ReadResult<void> {
    d.trusted_roots = KIVO_TRY(json::read_list<tls::TrustedRoot>(v, tls::read_trusted_root));
    return {};
  };
  const auto read_proxy = [&d](const json::Value& v) -> json::ReadResult<void> {
    const auto read = [](const json::Value& p) { return proxy::read_proxy_settings(p); };
    d.proxy = KIVO_TRY(json::read_optional<proxy::ProxySettings>(v, read));
    return {};
  };
  const auto read_websocket = [&d](const json::Value& v) -> json::ReadResult<void> {
    d.websocket = KIVO_TRY(json::read_optional<std::string>(v, json::read_string));
    return {};
  };
  // The order matters as well as the names: the positional form below matches array items to these
  // entries by index, so moving or inserting an entry changes the meaning of arrays.
  const std::array<json::Field, 10> fields = {{
      {"altNicknames", strings(d.alt_nicknames), true},
      {"username", text_field(d.username), true},
      {"realname", text_field(d.realname), true},
      {"autojoin", strings(d.autojoin), true},
      {"onConnect", strings(d.on_connect), true},
      {"regain", read_regain, true},
      {"trustedRoots", read_roots, true},
      {"trustedCertificates", strings(d.trusted_certificates), true},
      {"proxy", read_proxy, true},
      {"websocket", read_websocket, true},
  }};
  if (value.is_array()) {
    // The positional form: trailing values may be left out, extra ones may not.
    if (value.items.size() > fields.size()) return json::invalid_length(value.items.size(), "fewer elements in array");
    // An array of three items sets altNicknames, username and realname and leaves the other fields
    // as ServerDetails initializes them; an empty array sets none.
    for (std::size_t i = 0; i < value.items.size(); ++i) KIVO_TRY_VOID(fields[i].read(value.items[i]));
    return d;
  }
  // Arrays were dealt with above, so the record reader is told not to accept them.
  KIVO_TRY_VOID(json::read_record(value, "ServerDetails", fields, {.allow_array = false}));
  return d;
}

json::ReadResult<ServerDetails> read_server_details(std::string_view text) {
  // The lambda selects the overload that takes a parsed value, since the bare function name stands
  // for both.
  return json::read_text(text, [](const json::Value& v) { return read_server_details(v); });
}

std::ostream& operator<<(std::ostream& os, const ServerDetails& details) { return os << to_json(details); }

}  // namespace kivo_core::servers
