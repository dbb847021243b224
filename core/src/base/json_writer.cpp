/*
 * Appends JSON strings and integers to the caller's buffer. A table built at compile time sorts
 * every byte value into one of three classes, so the string writer needs one lookup per byte. It
 * copies unchanged stretches in one piece and stops only for an escape or a broken UTF-8 sequence.
 */
#include "base/json_writer.hpp"

#include "base/utf8.hpp"

#include <charconv>

namespace kivo_core::json {

namespace {

// 0: copy as is; 1: needs an escape; 2: start of a multi-byte sequence to check.
constexpr unsigned char byte_class(unsigned char b) {
  if (b < 0x20 || b == '"' || b == '\\') return 1;
  if (b >= 0x80) return 2;
  return 0;
}

struct ClassTable {
  unsigned char v[256];
  constexpr ClassTable() : v{} {
    for (int i = 0; i < 256; ++i) v[i] = byte_class(static_cast<unsigned char>(i));
  }
};
constexpr ClassTable classes;

void write_escape(std::string& out, unsigned char b) {
  static constexpr char hex[] = "0123456789abcdef";
  switch (b) {
    case '"': out.append("\\\""); return;
    case '\\': out.append("\\\\"); return;
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    case '\t': out.append("\\t"); return;
    case '\b': out.append("\\b"); return;
    case '\f': out.append("\\f"); return;
    default: {
      const char seq[6] = {'\\', 'u', '0', '0', hex[b >> 4], hex[b & 0xF]};
      out.append(seq, 6);
    }
  }
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
  out.push_back('"');
  // First byte not yet copied to `out`. For a, newline, b: "a" is flushed at pos 1, the escape
  // follows, `run` becomes 2, and the append after the loop writes "b".
  std::size_t run = 0;
  std::size_t pos = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  while (pos < text.size()) {
    const unsigned char c = classes.v[bytes[pos]];
    if (c == 0) {
      ++pos;
      continue;
    }
    if (c == 2) {
      const utf8::Decoded d = utf8::decode(text, pos);
      if (d.valid) {
        pos += d.length;
        continue;
      }
      out.append(text.data() + run, pos - run);
      utf8::append(out, utf8::replacement);
      pos += d.length;
      run = pos;
      continue;
    }
    out.append(text.data() + run, pos - run);
    write_escape(out, bytes[pos]);
    ++pos;
    run = pos;
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void write_char(std::string& out, char32_t c) {
  std::string one;
  utf8::append(one, c);
  write_string(out, one);
}

void write_int(std::string& out, std::int64_t value) {
  // The longest 64-bit value takes 20 characters, sign included, so the conversion always fits.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void write_uint(std::string& out, std::uint64_t value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

}  // namespace kivo_core::json
