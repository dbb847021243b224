#include "casemapping.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace kivo_core {

namespace {

using Table = std::array<unsigned char, 256>;

constexpr Table make_table(Casemapping::Value value) {
  Table t{};
  for (unsigned i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>(i);
  for (unsigned c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<unsigned char>(c + ('a' - 'A'));
  if (value != Casemapping::ascii) {
    t['['] = '{';
    t['\\'] = '|';
    t[']'] = '}';
    if (value == Casemapping::rfc1459) t['^'] = '~';
  }
  return t;
}

constexpr std::array<Table, 3> tables = {
    make_table(Casemapping::ascii),
    make_table(Casemapping::rfc1459),
    make_table(Casemapping::rfc1459_strict),
};

// The last byte each mapping folds: every mapping turns the bytes from 'A' up to it into the
// byte 0x20 above ("[\]^" become "{|}~"), and leaves every other byte as it is.
constexpr std::array<unsigned char, 3> last_folded = {'Z', '^', ']'};

// Eight bytes at once: a byte from 'A' to `last` gains bit 0x20 (which none of them has). Each
// test runs on the low seven bits, where adding cannot carry into the next byte, and bytes with
// the high bit set are left out.
inline std::uint64_t fold_word(std::uint64_t w, unsigned char last) {
  constexpr std::uint64_t ones = 0x0101010101010101;
  const std::uint64_t low = w & (0x7F * ones);
  const std::uint64_t from_a = low + (0x80 - 'A') * ones;      // high bit: at least 'A'
  const std::uint64_t past_last = low + (0x7F - last) * ones;  // high bit: beyond `last`
  const std::uint64_t folds = from_a & ~past_last & ~w & (0x80 * ones);
  return w | (folds >> 2);
}

// Whole words first, then the bytes after the last whole word one at a time: a word written over
// bytes just written would stall the next reads of the text.
inline void fold_bytes(Casemapping::Value value, const char* in, char* out, std::size_t n) {
  const unsigned char last = last_folded[value];
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, in + i, 8);
    w = fold_word(w, last);
    std::memcpy(out + i, &w, 8);
  }
  const Table& t = tables[value];
  for (; i < n; ++i) out[i] = static_cast<char>(t[static_cast<unsigned char>(in[i])]);
}

}  // namespace

std::optional<Casemapping> Casemapping::from_token(std::string_view token) {
  if (token == "ascii") return Casemapping(ascii);
  if (token == "rfc1459") return Casemapping(rfc1459);
  if (token == "rfc1459-strict") return Casemapping(rfc1459_strict);
  return std::nullopt;
}

std::string_view Casemapping::token() const {
  switch (value_) {
    case ascii:
      return "ascii";
    case rfc1459_strict:
      return "rfc1459-strict";
    case rfc1459:
      break;
  }
  return "rfc1459";
}

std::string Casemapping::fold(std::string_view text) const {
  std::string out(text.size(), '\0');
  fold_bytes(value_, text.data(), out.data(), text.size());
  return out;
}

void Casemapping::fold_in_place(std::string& text) const {
  fold_bytes(value_, text.data(), text.data(), text.size());
}

bool Casemapping::equal(std::string_view a, std::string_view b) const {
  if (a.size() != b.size()) return false;
  const Table& t = tables[value_];
  const auto* pa = reinterpret_cast<const unsigned char*>(a.data());
  const auto* pb = reinterpret_cast<const unsigned char*>(b.data());
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (t[pa[i]] != t[pb[i]]) return false;
  }
  return true;
}

}  // namespace kivo_core
