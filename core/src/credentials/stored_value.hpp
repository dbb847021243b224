#pragma once
// The byte form under which a secret sits in the desktop secret service: a fixed ASCII tag
// naming the kind of secret, one NUL byte, then the payload. No terminator, no length field.

#include "base/secret_buffer.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace kivo_core::stored_value {

// A buffer holding `header` (tag and NUL) with room for `payload_size` more bytes, so that
// appending the payload never moves the buffer once it holds part of a secret.
[[nodiscard]] SecretBuffer start(std::string_view header, std::size_t payload_size);

// The bytes after `header`, or nothing when `stored` does not begin with exactly it.
[[nodiscard]] std::optional<std::string_view> payload(std::string_view stored, std::string_view header);

// A self-erasing copy of `text`, allocated once at its exact size.
[[nodiscard]] SecretBuffer copy(std::string_view text);

}  // namespace kivo_core::stored_value
