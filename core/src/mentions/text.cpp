#include "mentions/text.hpp"

#include "mentions/characters.hpp"

namespace kivo_core::mentions {

namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c; }

// The inside of "\x01ACTION ...\x01", or the whole text when it is not wrapped so.
std::string_view without_action(std::string_view text) {
  constexpr std::string_view prefix = "\x01" "ACTION ";
  if (text.size() > prefix.size() && text.starts_with(prefix) && text.back() == '\x01') {
    return text.substr(prefix.size(), text.size() - prefix.size() - 1);
  }
  return text;
}

// Every formatting code is ASCII and no byte of a multi-byte character is, so working byte by
// byte removes exactly the codes, whatever the text holds.
void append_without_formatting(std::string& out, std::string_view text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  // Skips up to `most` characters satisfying `is`.
  auto skip = [&](auto is, int most) {
    for (int k = 0; k < most && i < n && is(text[i]); ++k) ++i;
  };
  while (i < n) {
    const char c = text[i];
    switch (c) {
      case 0x02: case 0x0F: case 0x11: case 0x16: case 0x1D: case 0x1E: case 0x1F:
        ++i;
        break;
      case 0x03:  // colour: up to two digits, then ",bg" only after a foreground digit
        ++i;
        if (i < n && is_digit(text[i])) {
          skip(is_digit, 2);
          if (i + 1 < n && text[i] == ',' && is_digit(text[i + 1])) {
            ++i;
            skip(is_digit, 2);
          }
        }
        break;
      case 0x04:  // hexadecimal colour: up to six digits, then ",bg" even without a foreground
        ++i;
        skip(is_hex_digit, 6);
        if (i + 1 < n && text[i] == ',' && is_hex_digit(text[i + 1])) {
          ++i;
          skip(is_hex_digit, 6);
        }
        break;
      default:
        out.push_back(c);
        ++i;
    }
  }
}

// Where "http://" or "https://" first starts in `piece`, ignoring ASCII case, or npos.
std::size_t find_scheme(std::string_view piece) {
  for (std::size_t i = 0; i + 7 <= piece.size(); ++i) {
    if (ascii_lower(piece[i]) != 'h' || ascii_lower(piece[i + 1]) != 't' || ascii_lower(piece[i + 2]) != 't' ||
        ascii_lower(piece[i + 3]) != 'p') {
      continue;
    }
    std::size_t j = i + 4;
    if (ascii_lower(piece[j]) == 's') ++j;
    if (piece.substr(j, 3) == "://") return i;
  }
  return std::string_view::npos;
}

// Blanks each space-separated piece from its first web address on, keeping every byte count.
void blank_links(std::string& text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::size_t at = find_scheme(std::string_view(text).substr(start, end - start));
    if (at != std::string_view::npos) text.replace(start + at, end - start - at, end - start - at, ' ');
    start = end + 1;
  }
}

}  // namespace

std::string readable(std::string_view text) {
  text = without_action(text);
  std::string out;
  out.reserve(text.size());
  append_without_formatting(out, text);
  blank_links(out);
  return out;
}

bool contains_word(std::string_view text, std::string_view word, bool case_insensitive) {
  const std::u32string word_characters = decode(word);
  const std::u32string_view w = trim(word_characters);
  if (w.empty()) return false;
  const std::u32string t = decode(text);
  if (t.size() < w.size()) return false;
  auto same = [case_insensitive](char32_t a, char32_t b) {
    return a == b || (case_insensitive && full_lowercase(a) == full_lowercase(b));
  };
  for (std::size_t start = 0; start + w.size() <= t.size(); ++start) {
    bool equal = true;
    for (std::size_t k = 0; k < w.size() && equal; ++k) equal = same(t[start + k], w[k]);
    if (!equal) continue;
    if (start > 0 && is_word_character(t[start - 1])) continue;
    const std::size_t after = start + w.size();
    if (after < t.size() && is_word_character(t[after])) continue;
    return true;
  }
  return false;
}

}  // namespace kivo_core::mentions
