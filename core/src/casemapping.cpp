#include "casemapping.hpp"

#include <array>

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

inline void fold_bytes(const Table& t, const char* in, char* out, std::size_t n) {
  const auto* src = reinterpret_cast<const unsigned char*>(in);
  auto* dst = reinterpret_cast<unsigned char*>(out);
  for (std::size_t i = 0; i < n; ++i) dst[i] = t[src[i]];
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
  fold_bytes(tables[value_], text.data(), out.data(), text.size());
  return out;
}

void Casemapping::fold_in_place(std::string& text) const {
  fold_bytes(tables[value_], text.data(), text.data(), text.size());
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
