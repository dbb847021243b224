#pragma once
// Standard Base64 (RFC 4648 alphabet) with "=" padding. Decoding is strict: the length is a
// multiple of four, padding only at the end, no white space, and unused bits are zero, so every
// byte string has exactly one accepted text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_core::base64 {

[[nodiscard]] constexpr std::size_t encoded_size(std::size_t n) { return (n + 2) / 3 * 4; }

// Writes encoded_size(bytes.size()) characters to `out`.
void encode_to(std::string_view bytes, char* out);
[[nodiscard]] std::string encode(std::string_view bytes);

// Largest number of bytes `text` can decode to.
[[nodiscard]] constexpr std::size_t decoded_capacity(std::size_t n) { return n / 4 * 3; }
// Decodes into `out` (room for decoded_capacity(text.size()) bytes); gives the byte count, or
// nothing for text that is not strict Base64. On failure `out` may hold partial output.
[[nodiscard]] std::optional<std::size_t> decode_to(std::string_view text, char* out);
[[nodiscard]] std::optional<std::string> decode(std::string_view text);

}  // namespace kivo_core::base64
