/*
 * Turns IRC records into JSON text and reads a typing state and network settings back from parsed
 * JSON. The writers append to a string the caller owns, so several records can share one buffer,
 * and the keys come out in the order of the calls. The stream printers run the same writers on a
 * fresh string, except the one for NetworkSettings, which builds its object itself, and the one
 * for Typing, which prints the bare name. The readers return a filled value or an error, not a
 * half-filled record.
 */
#include "irc/protocol/records.hpp"

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"

#include <array>
#include <cstddef>
#include <ostream>

namespace kivo_core::irc {

std::vector<PrefixMode> PrefixMode::defaults() {
  return {{U'q', U'~'}, {U'a', U'&'}, {U'o', U'@'}, {U'h', U'%'}, {U'v', U'+'}};
}

// --- Typing ----------------------------------------------------------------------------------

namespace {

// Indexed by the numeric value of Typing, so the order must match the enumerators: Typing::paused
// is 1 and typing_names[1] is "paused". A new state needs its name here at the same position.
constexpr std::array<std::string_view, 3> typing_names = {"active", "paused", "done"};

}  // namespace

// The index of the matching name becomes the enumerator: "done" matches at i = 2, which is
// Typing::done.
std::optional<Typing> parse_typing(std::string_view text) {
  for (std::size_t i = 0; i < typing_names.size(); ++i) {
    if (text == typing_names[i]) return static_cast<Typing>(i);
  }
  return std::nullopt;
}

std::string_view typing_text(Typing state) {
  const auto i = static_cast<std::size_t>(state);
  // A value outside the enumeration, such as one cast from 7, gives "active" instead of reading
  // past the array.
  return i < typing_names.size() ? typing_names[i] : std::string_view("active");
}

// Takes "paused" and {"paused":null} alike; both forms go through by_name and so report an unknown
// name the same way.
json::ReadResult<Typing> read_typing(const json::Value& v) {
  const auto by_name = [](std::string_view name) -> json::ReadResult<Typing> {
    if (auto state = parse_typing(name)) return *state;
    return json::unknown_variant(name, typing_names);
  };
  if (v.is_string()) return by_name(v.string);
  if (v.is_object()) {
    // Must come before front(), which needs at least one member; {} and an object with two keys
    // both end here.
    if (v.members.size() != 1) return json::invalid_value("map", "map with a single key");
    const json::Member& only = v.members.front();
    auto state = by_name(only.key);
    // The name is judged before the value, so {"idle":5} reports the unknown name and not the
    // number.
    if (!state) return state;
    // A state carries no data: its value must be null.
    if (!only.value.is_null()) return json::invalid_type(only.value, "unit");
    return state;
  }
  return json::invalid_type(v, "string or map");
}

// --- NetworkSettings -----------------------------------------------------------------------

json::ReadResult<NetworkSettings> read_network_settings(const json::Value& v) {
  // The field readers below write into this object through references, so it has to exist before
  // them and stay alive until read_record returns. On an error it is dropped with whatever was
  // filled in.
  NetworkSettings s;
  // Makes the reader for one text member. The closure returned keeps a reference to `into`, not a
  // copy, so the text lands directly in `s`.
  const auto text = [](std::string& into) {
    return [&into](const json::Value& f) -> json::ReadResult<void> {
      into = KIVO_TRY(json::read_string(f));
      return {};
    };
  };
  const auto port = [&s](const json::Value& f) -> json::ReadResult<void> {
    // Null leaves the port unset; another value is left to read_u16 to accept or refuse.
    s.port = KIVO_TRY(json::read_optional<std::uint16_t>(f, [](const json::Value& p) { return json::read_u16(p); }));
    return {};
  };
  const auto tls = [&s](const json::Value& f) -> json::ReadResult<void> {
    s.tls = KIVO_TRY(json::read_bool(f));
    return {};
  };
  // The order also gives each value its place in the array form, so moving a line changes which
  // member a value goes to.
  const json::Field fields[] = {
      {"name", text(s.name)},
      {"host", text(s.host)},
      {"port", port, /*may_be_absent=*/true},
      {"tls", tls},
      {"nickname", text(s.nickname)},
      {"username", text(s.username)},
      {"realname", text(s.realname)},
  };
  KIVO_TRY_VOID(json::read_record(v, "NetworkSettings", fields));
  return s;
}

// --- JSON writing --------------------------------------------------------------------------

void append_json(const PrefixMode& r, std::string& out) {
  json::ObjectWriter o(out);
  json::write_char(o.key("mode"), r.mode);
  json::write_char(o.key("prefix"), r.prefix);
  o.end();
}

void append_json(const ModeSupport& r, std::string& out) {
  json::ObjectWriter o(out);
  o.string("lists", r.lists);
  o.string("argumentAlways", r.argument_always);
  o.string("argumentWhenSet", r.argument_when_set);
  o.string("flags", r.flags);
  // A limit of 0 is written as the number 0, not as null.
  o.unsigned_integer("perLine", r.per_line);
  o.end();
}

void append_json(const Mute& r, std::string& out) {
  json::ObjectWriter o(out);
  json::write_char(o.key("mode"), r.mode);
  o.string("mask", r.mask);
  o.end();
}

void append_json(const ModeSetting& r, std::string& out) {
  json::ObjectWriter o(out);
  json::write_char(o.key("mode"), r.mode);
  o.string("argument", r.argument);
  o.end();
}

void append_json(const ModeListEntry& r, std::string& out) {
  json::ObjectWriter o(out);
  o.string("mask", r.mask);
  o.string("setBy", r.set_by);
  // The key is written even without a time, so the object has the same three keys either way. A
  // time of 0 counts as a time and is written as 0.
  if (r.set_at) o.unsigned_integer("setAt", *r.set_at);
  else json::write_null(o.key("setAt"));
  o.end();
}

void append_json(const Member& r, std::string& out) {
  json::ObjectWriter o(out);
  o.string("nickname", r.nickname);
  o.string("modes", r.modes);
  o.string("user", r.user);
  o.string("host", r.host);
  o.boolean("away", r.away);
  o.boolean("bot", r.bot);
  o.string("account", r.account);
  o.end();
}

namespace {

// Keeps three cases apart: true, false, and null for no value. In a MemberUpdate, writing false
// for a missing `away` would announce a change that did not happen.
void optional_bool(json::ObjectWriter& o, std::string_view key, const std::optional<bool>& value) {
  if (value) o.boolean(key, *value);
  else json::write_null(o.key(key));
}

}  // namespace

void append_json(const MemberUpdate& r, std::string& out) {
  json::ObjectWriter o(out);
  o.string("nickname", r.nickname);
  o.optional_string("user", r.user);
  o.optional_string("host", r.host);
  optional_bool(o, "away", r.away);
  optional_bool(o, "bot", r.bot);
  o.optional_string("account", r.account);
  o.end();
}

void append_json(const BouncerNetwork& r, std::string& out) {
  json::ObjectWriter o(out);
  o.string("netid", r.netid);
  // std::map orders its keys by std::char_traits<char>, which compares as unsigned bytes.
  json::ObjectWriter attributes(o.key("attributes"));
  // Names and values are appended straight to `out`, the buffer both writers share, with a comma
  // after each pair.
  for (const auto& [name, value] : r.attributes) {
    json::write_string(out, name);
    out.push_back(':');
    json::write_string(out, value);
    out.push_back(',');
  }
  // Removes the comma after the last pair: "a":"b", becomes "a":"b". With no attributes there is
  // no comma, and pop_back would take away a character that belongs to the object.
  if (!r.attributes.empty()) out.pop_back();
  // The inner object must be closed before the outer one.
  attributes.end();
  o.end();
}

// --- Printers ------------------------------------------------------------------------------

namespace {

// The type of `r` selects the append_json overload, so a record needs one to be printed this way.
template <class R>
std::ostream& print_json(std::ostream& os, const R& r) {
  std::string out;
  append_json(r, out);
  return os << out;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const PrefixMode& r) { return print_json(os, r); }
std::ostream& operator<<(std::ostream& os, const ModeSupport& r) { return print_json(os, r); }
std::ostream& operator<<(std::ostream& os, const Mute& r) { return print_json(os, r); }
std::ostream& operator<<(std::ostream& os, const ModeSetting& r) { return print_json(os, r); }
std::ostream& operator<<(std::ostream& os, const ModeListEntry& r) { return print_json(os, r); }
std::ostream& operator<<(std::ostream& os, const Member& r) { return print_json(os, r); }
std::ostream& operator<<(std::ostream& os, const MemberUpdate& r) { return print_json(os, r); }
std::ostream& operator<<(std::ostream& os, const BouncerNetwork& r) { return print_json(os, r); }

// NetworkSettings has no append_json overload. An unset port becomes null, which
// read_network_settings accepts for that key.
std::ostream& operator<<(std::ostream& os, const NetworkSettings& r) {
  std::string out;
  json::ObjectWriter o(out);
  o.string("name", r.name);
  o.string("host", r.host);
  if (r.port) o.unsigned_integer("port", *r.port);
  else json::write_null(o.key("port"));
  o.boolean("tls", r.tls);
  o.string("nickname", r.nickname);
  o.string("username", r.username);
  o.string("realname", r.realname);
  o.end();
  return os << out;
}

std::ostream& operator<<(std::ostream& os, Typing state) { return os << typing_text(state); }

}  // namespace kivo_core::irc
