#pragma once
// A saved server's connection preferences beyond its own columns, kept as one JSON document:
//   {"altNicknames":[..],"username":"","realname":"","autojoin":[..],"onConnect":[..],
//    "regain":false,"trustedRoots":[..],"trustedCertificates":[..],"proxy":null,"websocket":null}

#include "base/json_reader.hpp"
#include "proxy/settings.hpp"
#include "servers/store/errors.hpp"
#include "tls/trusted_root.hpp"

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_core::servers {

struct ServerDetails {
  std::vector<std::string> alt_nicknames;  // tried in order when the nickname is refused
  std::string username;                    // empty: not set
  std::string realname;                    // empty: not set
  std::vector<std::string> autojoin;       // channels joined after registration
  std::vector<std::string> on_connect;     // slash commands run after registration
  bool regain = false;                     // ask NickServ to regain the nickname
  std::vector<tls::TrustedRoot> trusted_roots;
  std::vector<std::string> trusted_certificates;  // accepted SHA-256 fingerprints, upper case
  std::optional<proxy::ProxySettings> proxy;      // none: the profile-wide proxy
  std::optional<std::string> websocket;           // none: TCP or TLS; else the WebSocket path

  // The document as it may be stored: texts trimmed, blank list entries dropped, fingerprints
  // upper-cased and de-duplicated, then every field checked. A refusal is an invalid-input
  // error with the sentence of the first rule that fails. Cleaning a cleaned document changes
  // nothing.
  [[nodiscard]] StoreResult<ServerDetails> cleaned() const;

  friend bool operator==(const ServerDetails&, const ServerDetails&) = default;
};

// Compact JSON, all ten keys in declared order.
void append_json(const ServerDetails& details, std::string& out);
[[nodiscard]] std::string to_json(const ServerDetails& details);

// Reads an object whose keys are all optional (unknown keys skipped, a key given twice refused,
// null only for "proxy" and "websocket"), or up to ten values as an array in key order.
[[nodiscard]] json::ReadResult<ServerDetails> read_server_details(const json::Value& value);
[[nodiscard]] json::ReadResult<ServerDetails> read_server_details(std::string_view text);

std::ostream& operator<<(std::ostream& os, const ServerDetails& details);

}  // namespace kivo_core::servers
