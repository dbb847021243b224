/*
 * Reads a new server entry from JSON and checks it before it is stored. read_new_server settles
 * only the types of the fields; validate then trims the texts and applies the rules on their
 * content.
 */
#include "servers/new_server.hpp"

#include "irc/protocol/text.hpp"
#include "servers/text_rules.hpp"

#include <array>
#include <ostream>

namespace kivo_core::servers {

json::ReadResult<NewServer> read_new_server(const json::Value& value) {
  NewServer s;
  // Each reader holds a reference to a field of s, so they must run while s is alive, as
  // read_record does below.
  const auto text = [](std::string& into) {
    return [&into](const json::Value& v) -> json::ReadResult<void> {
      into = KIVO_TRY(json::read_string(v));
      return {};
    };
  };
  const auto flag = [](bool& into) {
    return [&into](const json::Value& v) -> json::ReadResult<void> {
      into = KIVO_TRY(json::read_bool(v));
      return {};
    };
  };
  const auto port = [&s](const json::Value& v) -> json::ReadResult<void> {
    // Zero fits a u16 and passes here; validate refuses it.
    s.port = KIVO_TRY(json::read_u16(v));
    return {};
  };
  const std::array<json::Field, 6> fields = {{
      {"name", text(s.name)},
      {"host", text(s.host)},
      {"port", port},
      {"nickname", text(s.nickname)},
      {"tls", flag(s.tls)},
      {"autoconnect", flag(s.autoconnect)},
  }};
  KIVO_TRY_VOID(json::read_record(value, "NewServer", fields));
  return s;
}

StoreResult<ValidatedServer> validate(const NewServer& server) {
  // Trimming comes first, so a name of spaces alone counts as empty. The first rule broken decides
  // the message.
  ValidatedServer out{std::string(unicode_space::trim(server.name)), std::string(unicode_space::trim(server.host)),
                      std::string(unicode_space::trim(server.nickname))};
  if (out.name.empty() || !text::no_control(out.name)) return StoreError::invalid("Enter a valid server name.");
  // Stricter than the name: "My net" can be a name, but a host may hold no space.
  if (out.host.empty() || !text::no_space_or_control(out.host))
    return StoreError::invalid("Enter a valid server address.");
  if (!irc::valid_nickname(out.nickname)) return StoreError::invalid("Enter a valid nickname.");
  if (server.port == 0) return StoreError::invalid("Enter a port between 1 and 65535.");
  return out;
}

std::ostream& operator<<(std::ostream& os, const NewServer& s) {
  return os << "NewServer{" << s.name << ", " << s.host << ":" << s.port << ", " << s.nickname
            << (s.tls ? ", tls" : "") << (s.autoconnect ? ", autoconnect" : "") << "}";
}

}  // namespace kivo_core::servers
