/*
 * Decodes, checks and encodes UTF-8 one code point at a time. The decoder takes the sequence
 * length and the second byte's range from the lead byte, and reports how many bytes to skip even
 * when the sequence is broken, so its callers always move forward. Validation and lossy copying
 * step over ASCII without calling it, and the lossy copy passes valid stretches through unchanged.
 */
#include "base/utf8.hpp"

namespace kivo_core::utf8 {

namespace {

// Second-byte bounds per lead byte, from the well-formed byte sequence table of Unicode §3.9.
struct LeadInfo {
  unsigned char length;
  unsigned char low;
  unsigned char high;
};

constexpr LeadInfo lead_info(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  // The narrowed second-byte ranges reject overlong forms (after E0 and F0), surrogates (after ED)
  // and values above U+10FFFF (after F4).
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  // Length 0 marks a byte that cannot start a sequence: 80 to C1 and F5 to FF.
  return {0, 0, 0};
}

}  // namespace

Decoded decode(std::string_view text, std::size_t pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const unsigned char b0 = s[pos];
  if (b0 < 0x80) return {b0, 1, true};
  const LeadInfo info = lead_info(b0);
  if (info.length == 0) return {replacement, 1, false};
  // Keeps the lead byte's payload bits. For E2 82 AC the mask is 0x0F, so cp goes 0x2, 0x82,
  // 0x20AC.
  char32_t cp = b0 & (0xFF >> (info.length + 1));
  std::size_t i = 1;
  for (; i < info.length; ++i) {
    // Cut off by the end of the text: E2 82 alone gives length 2, one replacement for both bytes.
    if (pos + i >= n) return {replacement, i, false};
    const unsigned char b = s[pos + i];
    const unsigned char low = i == 1 ? info.low : 0x80;
    const unsigned char high = i == 1 ? info.high : 0xBF;
    // The offending byte is not consumed, since it may start the next character: E2 41 gives
    // length 1 and the 'A' is decoded next.
    if (b < low || b > high) return {replacement, i, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, i, true};
}

bool valid(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Decoded d = decode(text, pos);
    if (!d.valid) return false;
    pos += d.length;
  }
  return true;
}

void append_lossy(std::string& out, std::string_view bytes) {
  std::size_t pos = 0;
  std::size_t run = 0;  // start of the current valid run, copied in one piece
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Decoded d = decode(bytes, pos);
    if (d.valid) {
      pos += d.length;
      continue;
    }
    out.append(bytes.substr(run, pos - run));
    append(out, replacement);
    pos += d.length;
    run = pos;
  }
  out.append(bytes.substr(run));
}

std::string lossy(std::string_view bytes) {
  std::string out;
  // Enough for valid input; a replacement takes three bytes, so broken input may still grow the
  // string.
  out.reserve(bytes.size());
  append_lossy(out, bytes);
  return out;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // A surrogate has no UTF-8 form. U+FFFD also encodes in three bytes, so the lines below serve
    // both.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = replacement;
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    append(out, replacement);
  }
}

std::string encode(char32_t cp) {
  std::string out;
  append(out, cp);
  return out;
}

std::size_t count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) pos += decode(text, pos).length;
  return n;
}

}  // namespace kivo_core::utf8
