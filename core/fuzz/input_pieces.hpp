#pragma once
// Cutting one fuzz input into the several texts a target needs.

#include <cstddef>
#include <string_view>

namespace kivo_fuzz {

// The next piece of `rest` up to a line feed; `rest` keeps what follows the line feed.
inline std::string_view next_piece(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  const std::string_view piece = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  return piece;
}

}  // namespace kivo_fuzz
