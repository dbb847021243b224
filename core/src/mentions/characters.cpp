#include "mentions/characters.hpp"

#include "base/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <utility>

namespace kivo_core::mentions {

namespace {

// Keys of characters whose full lowercase mapping is more than one character lie above the
// code space, marked by this bit and told apart by the character itself. Unicode gives no two
// characters the same multi-character lowercase mapping, so this keeps the keys exact.
constexpr char32_t multi_character_key = 0x80000000u;

// The characters whose full lowercase mapping (root locale) is not their simple one, with their
// keys, sorted by character. Built once from the characters that change when lowercased.
class LowercaseExceptions {
 public:
  LowercaseExceptions() {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet changing(u"[:Changes_When_Lowercased:]", status);
    if (U_FAILURE(status)) return;
    for (int32_t r = 0; r < changing.getRangeCount(); ++r) {
      for (UChar32 c = changing.getRangeStart(r); c <= changing.getRangeEnd(r); ++c) {
        const std::u32string full = full_lowercase(static_cast<char32_t>(c));
        char32_t key = full.size() == 1 ? full[0] : (multi_character_key | static_cast<char32_t>(c));
        if (key != static_cast<char32_t>(u_tolower(c))) entries_.emplace_back(static_cast<char32_t>(c), key);
      }
    }
  }

  // The key of `c` when it is an exception.
  [[nodiscard]] const char32_t* find(char32_t c) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), c,
                               [](const std::pair<char32_t, char32_t>& e, char32_t x) { return e.first < x; });
    if (it == entries_.end() || it->first != c) return nullptr;
    return &it->second;
  }

 private:
  std::vector<std::pair<char32_t, char32_t>> entries_;
};

const LowercaseExceptions& lowercase_exceptions() {
  static const LowercaseExceptions table;
  return table;
}

}  // namespace

bool is_word_character(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::u32string full_lowercase(char32_t c) {
  if (c < 0x80) return std::u32string(1, (c >= 'A' && c <= 'Z') ? c + 0x20 : c);
  UChar source[2];
  int32_t source_length = 0;
  UBool error = false;
  U16_APPEND(source, source_length, 2, static_cast<UChar32>(c), error);
  if (error) return std::u32string(1, c);  // not a scalar value: maps to itself
  std::array<UChar, 16> lower{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), source, source_length, "",
                                      &status);
  if (U_FAILURE(status)) return std::u32string(1, c);
  std::u32string out;
  for (int32_t i = 0; i < length;) {
    UChar32 x;
    U16_NEXT(lower.data(), i, length, x);
    out.push_back(static_cast<char32_t>(x));
  }
  return out;
}

char32_t lowercase_key(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
  if (const char32_t* key = lowercase_exceptions().find(c)) return *key;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  assign_decoded(out, text);
  return out;
}

void assign_decoded(std::u32string& out, std::string_view text) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    const utf8::Decoded d = utf8::decode(text, i);
    out.push_back(d.code_point);
    i += d.length;
  }
}

std::u32string_view trim(std::u32string_view word) {
  while (!word.empty() && is_white_space(word.front())) word.remove_prefix(1);
  while (!word.empty() && is_white_space(word.back())) word.remove_suffix(1);
  return word;
}

}  // namespace kivo_core::mentions
