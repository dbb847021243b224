#pragma once
// The page's input for the six columns of a top-level server, and the rules it must pass.

#include "base/json_reader.hpp"
#include "servers/store/errors.hpp"

#include <cstdint>
#include <iosfwd>
#include <string>

namespace kivo_core::servers {

struct NewServer {
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  std::string nickname;
  bool tls = false;
  bool autoconnect = false;
  friend bool operator==(const NewServer&, const NewServer&) = default;
};

// Reads an object with all six keys (unknown keys skipped, a key given twice refused) or the six
// values as an array in key order.
[[nodiscard]] json::ReadResult<NewServer> read_new_server(const json::Value& value);

// The texts to store, trimmed of white space at both ends.
struct ValidatedServer {
  std::string name;
  std::string host;
  std::string nickname;
  friend bool operator==(const ValidatedServer&, const ValidatedServer&) = default;
};

// Checks name, host, nickname and port in that order; the first failing rule refuses with its
// sentence as an invalid-input error.
[[nodiscard]] StoreResult<ValidatedServer> validate(const NewServer& server);

std::ostream& operator<<(std::ostream& os, const NewServer& server);

}  // namespace kivo_core::servers
