#pragma once
// Reading the small files the user points at (certificates, keys) into a self-erasing buffer.

#include "base/secret_buffer.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace kivo_core::tls {

inline constexpr std::size_t file_size_limit = 1024 * 1024;

// The contents of a regular file of at most `limit` bytes, or nothing. The path's
// target (symbolic links followed) must be a regular file before opening, and the opened file
// must still be one, so a file swapped in between is refused; opening never blocks on a FIFO.
[[nodiscard]] std::optional<SecretBuffer> read_limited_file(std::string_view path,
                                                           std::size_t limit = file_size_limit);

}  // namespace kivo_core::tls
