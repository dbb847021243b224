#pragma once
// The stored and transmitted form of one user-trusted root certificate:
//   {"der": "<standard Base64 of the DER bytes>", "sha256": "<fingerprint>"}

#include "base/json_reader.hpp"

#include <string>

namespace kivo_core::tls {

struct TrustedRoot {
  std::string der;     // Base64 text
  std::string sha256;  // fingerprint text
  friend bool operator==(const TrustedRoot&, const TrustedRoot&) = default;
};

// Writes {"der":...,"sha256":...} in that order.
void write_json(std::string& out, const TrustedRoot& root);
[[nodiscard]] std::string to_json(const TrustedRoot& root);

// Reads an object with both keys (unknown keys ignored, a key given twice refused) or the two
// texts as a two-element array.
[[nodiscard]] json::ReadResult<TrustedRoot> read_trusted_root(const json::Value& value);

}  // namespace kivo_core::tls
