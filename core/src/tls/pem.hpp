#pragma once
// Reading the blocks of a PEM text ("-----BEGIN X-----" ... "-----END X-----"). Text outside
// blocks is ignored. Block contents may be private keys, so every decoded byte is held in a
// self-erasing buffer.

#include "base/secret_buffer.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace kivo_core::tls {

enum class PemKind {
  certificate,  // CERTIFICATE
  pkcs8_key,    // PRIVATE KEY
  pkcs1_key,    // RSA PRIVATE KEY
  sec1_key,     // EC PRIVATE KEY
  other,        // any other label
};

struct PemBlock {
  PemKind kind = PemKind::other;
  SecretBuffer der;
};

// Every block in text order, or nothing when a block is malformed: a begin line without its
// matching end line, or contents that are not strict Base64 (white space aside).
[[nodiscard]] std::optional<std::vector<PemBlock>> read_pem_blocks(std::string_view text);

}  // namespace kivo_core::tls
