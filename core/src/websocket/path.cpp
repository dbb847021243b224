/*
 * Checks a configured request path in one pass over its bytes, with stricter rules once the first
 * "?" is seen.
 */
#include "websocket/path.hpp"

#include "base/utf8.hpp"

namespace kivo_core::websocket {

namespace {

constexpr std::size_t max_path = 2048;

constexpr bool path_byte(unsigned char b) {
  // "?" is missing because valid_path handles it first. "%" passes, and the digits after it are
  // not checked.
  return b == 0x21 || b == 0x22 || (b >= 0x24 && b <= 0x3B) || b == 0x3D || (b >= 0x40 && b <= 0x5F) ||
         (b >= 0x61 && b <= 0x7E);
}

constexpr bool query_byte(unsigned char b) {
  return b == 0x21 || (b >= 0x24 && b <= 0x3B) || b == 0x3D || (b >= 0x3F && b <= 0x7E);
}

}  // namespace

bool valid_path(std::string_view path) {
  if (path.empty() || path.size() > max_path || path.front() != '/') return false;
  bool query = false;
  std::size_t pos = 0;
  while (pos < path.size()) {
    const auto b = static_cast<unsigned char>(path[pos]);
    if (b >= 0x80) {
      // Non-ASCII characters pass whole; broken UTF-8 does not.
      const utf8::Decoded d = utf8::decode(path, pos);
      if (!d.valid) return false;
      pos += d.length;
      continue;
    }
    if (b == '#') return false;
    // Only the first "?" switches the rules; later ones pass as query bytes, so "/a?b?c" is valid.
    if (!query && b == '?') {
      query = true;
    } else if (!(query ? query_byte(b) : path_byte(b))) {
      return false;
    }
    ++pos;
  }
  return true;
}

}  // namespace kivo_core::websocket
