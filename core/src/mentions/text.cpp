#include "mentions/text.hpp"

#include "mentions/characters.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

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

// The one-byte formatting codes, and the colour codes that take digits after them.
constexpr std::uint32_t formatting_codes = (1u << 0x02) | (1u << 0x03) | (1u << 0x04) | (1u << 0x0F) | (1u << 0x11) |
                                           (1u << 0x16) | (1u << 0x1D) | (1u << 0x1E) | (1u << 0x1F);
constexpr bool is_formatting(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 && ((formatting_codes >> b) & 1u) != 0;
}

// Where the first formatting code at or after `from` is, or the end. Skips eight bytes at a
// time while none of them is a control character.
std::size_t next_formatting(std::string_view text, std::size_t from) {
  constexpr std::uint64_t ones = 0x0101010101010101u;
  const std::size_t n = text.size();
  std::size_t i = from;
  while (true) {
    for (std::uint64_t chunk; i + 8 <= n; i += 8) {
      std::memcpy(&chunk, text.data() + i, 8);
      if (((chunk - 0x20 * ones) & ~chunk & 0x80 * ones) != 0) break;  // some byte below 0x20
    }
    for (const std::size_t stop = std::min(n, i + 8); i < stop; ++i) {
      if (is_formatting(text[i])) return i;
    }
    if (i == n) return n;
  }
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
    const std::size_t plain = next_formatting(text, i);
    out.append(text, i, plain - i);
    i = plain;
    if (i == n) break;
    switch (text[i]) {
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
      default:  // a code on its own
        ++i;
    }
  }
}

// Whether `text` holds `word` at `at`, ignoring the ASCII case of the text.
bool has_at(std::string_view text, std::size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (ascii_lower(text[at + k]) != word[k]) return false;
  }
  return true;
}

// Blanks each space-separated piece from its first web address ("http://" or "https://", the
// scheme in any ASCII case) on, keeping every byte count. The search goes by the "://" that
// every address holds: the scheme's letters hold no space, so the one found first in a piece
// is the address that starts first in it.
void blank_links(std::string& text) {
  const std::string_view view(text);
  std::size_t from = 0;
  while (true) {
    const std::size_t colon = view.find("://", from);
    if (colon == std::string_view::npos) return;
    std::size_t start = std::string_view::npos;
    if (colon >= 4 && has_at(view, colon - 4, "http")) {
      start = colon - 4;
    } else if (colon >= 5 && has_at(view, colon - 5, "https")) {
      start = colon - 5;
    }
    if (start == std::string_view::npos) {
      from = colon + 1;
      continue;
    }
    std::size_t end = view.find(' ', colon);
    if (end == std::string_view::npos) end = text.size();
    std::fill(text.begin() + static_cast<std::ptrdiff_t>(start), text.begin() + static_cast<std::ptrdiff_t>(end), ' ');
    from = end;
  }
}

}  // namespace

std::string readable(std::string_view text) {
  std::string out;
  assign_readable(out, text);
  return out;
}

void assign_readable(std::string& out, std::string_view text) {
  text = without_action(text);
  out.clear();
  out.reserve(text.size());
  append_without_formatting(out, text);
  blank_links(out);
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
