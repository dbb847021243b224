/*
 * Turns connection state into JSON by appending to one string supplied by the caller. The record
 * overloads nest: a connection writes its channels through the array helper, which calls the
 * channel overload for each element. Inner writers append to the outer writer's string, so an
 * inner one has to end before the outer one moves on to its next key. The printers for the two
 * records reuse this path, while a status prints as its bare name.
 */
#include "journal/state.hpp"

#include "base/json_writer.hpp"

#include <ostream>

namespace kivo_core::journal {

std::string_view status_text(ConnectionStatus status) {
  switch (status) {
    case ConnectionStatus::connected:
      return "connected";
    case ConnectionStatus::reconnecting:
      return "reconnecting";
    case ConnectionStatus::disconnected:
      return "disconnected";
    // Leaves the switch for the shared return, which also answers for a value outside the
    // enumerators.
    case ConnectionStatus::connecting:
      break;
  }
  return "connecting";
}

// Fields not set here keep their member initializers, such as status connecting, generation 1 and
// the default prefixes.
ConnectionState ConnectionState::initial(std::string nickname, Casemapping casemapping) {
  ConnectionState state;
  state.nickname = std::move(nickname);
  state.casemapping = casemapping;
  return state;
}

namespace {

template <class List>
void write_array(std::string& out, const List& items) {
  json::ArrayWriter a(out);
  // The element's type selects the overload when the template is instantiated, so one helper
  // serves lists of irc and journal records.
  for (const auto& item : items) append_json(item, a.next());
  a.end();
}

void write_strings(std::string& out, const std::vector<std::string>& items) {
  json::ArrayWriter a(out);
  for (const auto& item : items) json::write_string(a.next(), item);
  a.end();
}

}  // namespace

void append_json(const UntrustedCertificate& r, std::string& out) {
  json::ObjectWriter o(out);
  o.string("fingerprint", r.fingerprint);
  o.string("reason", r.reason);
  o.end();
}

void append_json(const ChannelState& r, std::string& out) {
  using irc::append_json;
  json::ObjectWriter o(out);
  o.string("name", r.name);
  o.string("topic", r.topic);
  write_array(o.key("members"), r.members);
  write_array(o.key("modes"), r.modes);
  o.end();
}

void append_json(const ConnectionState& r, std::string& out) {
  using irc::append_json;
  json::ObjectWriter o(out);
  o.string("status", status_text(r.status));
  o.unsigned_integer("generation", r.generation);
  o.string("nickname", r.nickname);
  write_strings(o.key("joined"), r.joined);
  write_array(o.key("channels"), r.channels);
  o.string("casemapping", r.casemapping.token());
  write_array(o.key("prefixes"), r.prefixes);
  // Each branch asks for the key itself, so the key is written once whether an object or null
  // follows.
  if (r.mute) append_json(*r.mute, o.key("mute"));
  else json::write_null(o.key("mute"));
  append_json(r.mode_support, o.key("modeSupport"));
  o.boolean("oper", r.oper);
  o.string("serverVersion", r.server_version);
  o.optional_string("reason", r.reason);
  o.boolean("clientCertificateTls12", r.client_certificate_tls12);
  // The using-declaration above hides this namespace's overloads from ordinary lookup; this one is
  // still found through its argument's type.
  if (r.untrusted_certificate) append_json(*r.untrusted_certificate, o.key("untrustedCertificate"));
  else json::write_null(o.key("untrustedCertificate"));
  if (r.networks) write_array(o.key("networks"), *r.networks);
  else json::write_null(o.key("networks"));
  o.end();
}

std::ostream& operator<<(std::ostream& os, ConnectionStatus status) { return os << status_text(status); }

std::ostream& operator<<(std::ostream& os, const ChannelState& r) {
  std::string out;
  append_json(r, out);
  return os << out;
}

std::ostream& operator<<(std::ostream& os, const ConnectionState& r) {
  std::string out;
  append_json(r, out);
  return os << out;
}

}  // namespace kivo_core::journal
