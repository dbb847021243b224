#pragma once
// UTF-8 helpers. Text inside the program is UTF-8; bytes from outside are checked or decoded
// lossily here.

#include <cstddef>
#include <string>
#include <string_view>

namespace kivo_core::utf8 {

inline constexpr char32_t replacement = U'\uFFFD';

struct Decoded {
  char32_t code_point;  // U+FFFD when !valid
  std::size_t length;   // bytes consumed: the sequence, or one maximal invalid subpart
  bool valid;
};

// Decodes the character starting at `pos` (pos < text.size()). An invalid sequence consumes its
// maximal invalid subpart (at least one byte), as the Unicode standard recommends for
// replacement.
[[nodiscard]] Decoded decode(std::string_view text, std::size_t pos);

[[nodiscard]] bool valid(std::string_view text);

// The text with each maximal invalid subpart replaced by one U+FFFD.
[[nodiscard]] std::string lossy(std::string_view bytes);
// Appends the lossy decoding of `bytes` to `out`.
void append_lossy(std::string& out, std::string_view bytes);

void append(std::string& out, char32_t code_point);
[[nodiscard]] std::string encode(char32_t code_point);

// Number of code points of valid UTF-8 (invalid subparts count one each).
[[nodiscard]] std::size_t count(std::string_view text);

}  // namespace kivo_core::utf8
