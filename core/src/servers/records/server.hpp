#pragma once
// A saved server as the store reads it: a top-level server or a bouncer network entry under its
// bouncer, live or archived.

#include "casemapping.hpp"
#include "servers/records/details.hpp"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

namespace kivo_core::servers {

struct Server {
  std::int64_t id = 0;
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  std::string nickname;
  bool tls = false;
  bool autoconnect = false;  // a network entry: connected together with its bouncer
  std::optional<std::string> client_cert_path;
  std::optional<std::string> client_key_path;  // none: the key is in the certificate file
  Casemapping casemapping;
  ServerDetails details;
  std::optional<std::int64_t> parent_id;  // a network entry: its bouncer's id
  std::optional<std::string> netid;       // a network entry: the bouncer's name for the network

  friend bool operator==(const Server&, const Server&) = default;
};

// {"id","name","host","port","nickname","tls","autoconnect","clientCertPath","clientKeyPath",
//  "casemapping","details","parentId","netid"}, every key always written.
void append_json(const Server& server, std::string& out);
[[nodiscard]] std::string to_json(const Server& server);
// A JSON array of servers.
[[nodiscard]] std::string to_json(std::span<const Server> servers);

std::ostream& operator<<(std::ostream& os, const Server& server);

}  // namespace kivo_core::servers
