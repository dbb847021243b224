#pragma once
// SHA-256 certificate fingerprints as the user sees, pins and stores them: 32 upper-case
// two-digit hexadecimal numbers joined by ":" (95 characters).

#include <string>
#include <string_view>

namespace kivo_core::tls {

inline constexpr std::size_t fingerprint_length = 95;

// The fingerprint of a DER certificate (any bytes, in fact: nothing is parsed).
[[nodiscard]] std::string sha256_fingerprint(std::string_view der);

// The shape of a fingerprint: 32 groups of two hexadecimal digits, either case, joined by ":".
// Pins are compared byte for byte with the upper-case form, so callers that store a pin
// upper-case it first.
[[nodiscard]] bool valid_fingerprint(std::string_view text);

}  // namespace kivo_core::tls
