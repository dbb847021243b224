/*
 * Translates between bouncer network records and their attribute text, and finds request names and
 * the network inside a user name. Incoming lines are checked for shape and netid before their
 * attributes are split and unescaped. Outgoing settings go the other way: each field is validated,
 * the buffer is sized, the items are escaped into it and the finished length is tested. The result
 * may carry a password, so it stays in a SecretBuffer throughout.
 */
#include "irc/protocol/bouncer_networks.hpp"

#include "base/unicode_space.hpp"
#include "credentials/server_password.hpp"
#include "irc/protocol/tag_value.hpp"
#include "irc/protocol/text.hpp"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

namespace kivo_core::irc {

namespace {

constexpr std::size_t max_name_bytes = 200;
constexpr std::size_t max_host_bytes = 255;
constexpr std::size_t attribute_room = 4096;
// The keys, separators, port and tls items of the longest attribute text.
constexpr std::size_t attribute_keys_room = 96;

bool holds_nul_or_line_break(std::string_view text) {
  // The explicit length keeps the NUL in the search set; a view made from the bare literal would
  // end at that first byte and find nothing.
  return text.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos;
}

Result<SecretBuffer, TextError> refuse(std::string_view text) { return TextError::of(std::string(text)); }

// Attribute pairs in arrival order, sorted by key (stable); of equal keys the last one stays.
std::map<std::string, std::string> read_attributes(std::string_view text) {
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  std::size_t pos = 0;
  // "a=1;b;a=2" yields a=1, b with an empty value and a=2, so the map ends with a=2 and an empty
  // b. The position moves one past each separator or past the end, which stops the loop; the empty
  // piece after a final ';' is skipped.
  while (pos <= text.size()) {
    std::size_t end = text.find(';', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(pos, end - pos);
    pos = end + 1;
    if (piece.empty()) continue;
    // Only the first '=' separates, so "k=a=b" has the value "a=b".
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos)
      pairs.emplace_back(piece, std::string_view{});
    else
      pairs.emplace_back(piece.substr(0, eq), piece.substr(eq + 1));
  }
  std::map<std::string, std::string> attributes;
  // Unescaping waits until the text is split, because an escaped value may stand for a ';' that
  // must not act as a separator.
  for (const auto& [key, value] : pairs) attributes.insert_or_assign(std::string(key), unescape_tag_value(value));
  return attributes;
}

// Writes its separator first, so an item must already be in the buffer.
void push_item(SecretBuffer& out, std::string_view key, std::string_view value) {
  out.push_back(';');
  out.append(key);
  out.push_back('=');
  push_tag_value(out, value);
}

}  // namespace

std::optional<std::string_view> network_request(std::string_view text) {
  // The result views one of these literals, not `text`, so it stays valid after the request text
  // is gone.
  for (const std::string_view name : {"ADDNETWORK", "CHANGENETWORK", "DELNETWORK"})
    if (ascii_iequal(text, name)) return name;
  return std::nullopt;
}

BouncerLine bouncer_network(std::span<const std::string_view> params) {
  if (params.size() < 2 || params.size() > 3 || !ascii_iequal(params[0], "NETWORK")) return std::monostate{};
  const std::string_view netid = params[1];
  // valid_atom refuses empty text, C0 and C1 controls, DEL and Unicode white space.
  if (netid.size() > max_netid_bytes || !valid_atom(netid)) return std::monostate{};
  // An exact "*" is a removal; a line without a third parameter is a network with no attributes.
  if (params.size() == 3 && params[2] == "*") return NetworkRemoval{std::string(netid)};
  BouncerNetwork network;
  network.netid = std::string(netid);
  if (params.size() == 3) network.attributes = read_attributes(params[2]);
  return network;
}

Result<SecretBuffer, TextError> network_attributes(const NetworkSettings& settings, const ServerPassword* password,
                                                   bool include_empty, bool tls) {
  // The trimmed name is what gets written, but the byte limit and the line break test apply to the
  // name as entered, surrounding white space included.
  const std::string_view name = unicode_space::trim(settings.name);
  if (name.empty() || holds_nul_or_line_break(settings.name) || settings.name.size() > max_name_bytes)
    return refuse(network_name_refusal);
  if (!valid_atom(settings.host) || settings.host.size() > max_host_bytes) return refuse(network_host_refusal);
  // A missing port is accepted and leaves the item out; only an explicit 0 is refused.
  if (settings.port && *settings.port == 0) return refuse(network_port_refusal);
  if (!settings.nickname.empty() && !valid_nickname(settings.nickname)) return refuse(network_nickname_refusal);
  if (!settings.username.empty() && !valid_nickname(settings.username)) return refuse(network_username_refusal);
  if (settings.realname.size() > max_name_bytes || holds_nul_or_line_break(settings.realname))
    return refuse(network_realname_refusal);
  // `tls` is the link to the bouncer, which the password has to cross; settings.tls is a separate
  // value, written below for the network itself. This refusal comes before any secret byte is
  // copied.
  if (password && !tls) return refuse(network_password_refusal);

  // Room for everything escaped before the first byte goes in, so the buffer never grows.
  const std::size_t secret = password ? password->secret().size() : 0;
  // Escaping makes at most two bytes of one, so twice the raw total is an upper bound. Up to 2000
  // raw bytes give at most 4000 + 96, and the 4096 minimum applies; beyond that the computed size
  // is used.
  const std::size_t escaped = 2 * (name.size() + settings.host.size() + settings.nickname.size() +
                                   settings.username.size() + settings.realname.size() + secret);
  SecretBuffer out;
  out.reserve(std::max(attribute_room, escaped + attribute_keys_room));
  out.append("name=");
  push_tag_value(out, name);
  out.append(";host=");
  push_tag_value(out, settings.host);
  if (settings.port) {
    char digits[8];
    const auto written = std::to_chars(digits, digits + sizeof digits, *settings.port);
    out.append(";port=");
    out.append(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
  }
  out.append(settings.tls ? ";tls=1" : ";tls=0");
  // With include_empty, an empty realname is written as ";realname="; otherwise its key is absent.
  for (const auto& [key, value] : {std::pair<std::string_view, std::string_view>{"nickname", settings.nickname},
                                   {"username", settings.username},
                                   {"realname", settings.realname}})
    if (!value.empty() || include_empty) push_item(out, key, value);
  if (password) push_item(out, "pass", password->secret());
  // Measured after escaping, so escaped characters count twice: 422 bytes pass and 423 are
  // refused.
  if (out.size() >= max_attribute_bytes) return refuse(network_settings_too_long);  // `out` is erased on release
  return out;
}

std::optional<std::string> network_in_username(std::string_view username) {
  const std::size_t slash = username.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // Only an '@' after the first '/' ends the name, and later slashes belong to it: "a@b/net/x@c"
  // gives "net/x".
  std::string_view rest = username.substr(slash + 1);
  rest = rest.substr(0, rest.find('@'));
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

}  // namespace kivo_core::irc
