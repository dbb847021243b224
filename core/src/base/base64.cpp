/*
 * Turns bytes into Base64 text and back, three bytes to four characters. The string functions size
 * a buffer with the header's helpers and pass it to the raw-buffer ones, and the decode table is
 * built at compile time from the encoding alphabet, so the two directions cannot disagree.
 */
#include "base/base64.hpp"

namespace kivo_core::base64 {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character to its six-bit value, or -1 outside the alphabet. '=' is also -1, so misplaced
// padding is refused like any foreign character.
struct DecodeTable {
  signed char v[256];
  constexpr DecodeTable() : v{} {
    for (auto& x : v) x = -1;
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  }
};
constexpr DecodeTable table;

}  // namespace

void encode_to(std::string_view bytes, char* out) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  for (; i + 3 <= n; i += 3) {
    const unsigned v = (s[i] << 16) | (s[i + 1] << 8) | s[i + 2];
    *out++ = alphabet[(v >> 18) & 63];
    *out++ = alphabet[(v >> 12) & 63];
    *out++ = alphabet[(v >> 6) & 63];
    *out++ = alphabet[v & 63];
  }
  if (n - i == 1) {
    const unsigned v = s[i] << 16;
    *out++ = alphabet[(v >> 18) & 63];
    *out++ = alphabet[(v >> 12) & 63];
    *out++ = '=';
    *out++ = '=';
  } else if (n - i == 2) {
    // Two bytes are 16 bits: the third character carries the last four of them above two zero
    // bits.
    const unsigned v = (s[i] << 16) | (s[i + 1] << 8);
    *out++ = alphabet[(v >> 18) & 63];
    *out++ = alphabet[(v >> 12) & 63];
    *out++ = alphabet[(v >> 6) & 63];
    *out++ = '=';
  }
}

std::string encode(std::string_view bytes) {
  std::string out(encoded_size(bytes.size()), '\0');
  encode_to(bytes, out.data());
  return out;
}

std::optional<std::size_t> decode_to(std::string_view text, char* out) {
  const std::size_t n = text.size();
  if (n % 4 != 0) return std::nullopt;
  std::size_t written = 0;
  for (std::size_t i = 0; i < n; i += 4) {
    const bool last = i + 4 == n;
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return std::nullopt;  // data after padding
      v[k] = table.v[c];
      if (v[k] < 0) return std::nullopt;
    }
    // "QQ==" gives 0x410000, the byte 'A'. "QR==" gives 0x411000, whose leftover bits are not
    // zero, so it is refused.
    const unsigned bits = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
    if (padding == 2 && (bits & 0xFFFF) != 0) return std::nullopt;
    if (padding == 1 && (bits & 0xFF) != 0) return std::nullopt;
    out[written++] = static_cast<char>(bits >> 16);
    if (padding < 2) out[written++] = static_cast<char>((bits >> 8) & 0xFF);
    if (padding < 1) out[written++] = static_cast<char>(bits & 0xFF);
  }
  return written;
}

std::optional<std::string> decode(std::string_view text) {
  std::string out(decoded_capacity(text.size()), '\0');
  const auto n = decode_to(text, out.data());
  if (!n) return std::nullopt;
  // The capacity counts padding as data, so the string shrinks to the bytes really written.
  out.resize(*n);
  return out;
}

}  // namespace kivo_core::base64
