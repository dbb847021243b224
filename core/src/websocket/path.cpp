#include "websocket/path.hpp"

#include "base/utf8.hpp"

namespace kivo_core::websocket {

namespace {

bool path_byte(unsigned char c) {
  return c == 0x21 || c == 0x22 || (c >= 0x24 && c <= 0x3B) || c == 0x3D || (c >= 0x40 && c <= 0x5F) ||
         (c >= 0x61 && c <= 0x7E);
}

bool query_byte(unsigned char c) {
  return c == 0x21 || (c >= 0x24 && c <= 0x3B) || c == 0x3D || (c >= 0x3F && c <= 0x7E);
}

}  // namespace

bool valid_path(std::string_view path) {
  if (path.empty() || path.size() > 2048 || path.front() != '/') return false;
  bool in_query = false;
  std::size_t i = 0;
  while (i < path.size()) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c >= 0x80) {
      const utf8::Decoded d = utf8::decode(path, i);
      if (!d.valid) return false;
      i += d.length;
      continue;
    }
    if (c == '#') return false;
    if (!in_query && c == '?') {
      in_query = true;
    } else if (!(in_query ? query_byte(c) : path_byte(c))) {
      return false;
    }
    ++i;
  }
  return true;
}

}  // namespace kivo_core::websocket
