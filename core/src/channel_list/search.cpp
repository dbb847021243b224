#include "channel_list/search.hpp"

#include "base/unicode_space.hpp"
#include "base/utf8.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

namespace kivo_core::channel_list {

namespace {

constexpr std::uint64_t ones = 0x0101010101010101u;
constexpr std::uint64_t high_bits = 0x8080808080808080u;

bool is_ascii(std::string_view text) {
  unsigned char any = 0;
  for (char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

void ascii_lower_into(std::string& out, std::string_view text) {
  out.resize(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
}

// The full Unicode mapping through ICU, for the few texts that need more than one character at
// a time.
void icu_lower_into(std::string& out, std::string_view valid_text) {
  out.clear();
  if (valid_text.size() < static_cast<std::size_t>(INT32_MAX)) {
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(valid_text.data(), static_cast<int32_t>(valid_text.size())),
                              sink, nullptr, status);
    if (U_SUCCESS(status)) return;
  }
  // Case mapping unavailable: keep at least the ASCII letters folded.
  ascii_lower_into(out, valid_text);
}

// Marks a character whose small form needs ICU's full mapping: capital sigma (its small form
// depends on its place in a word) and capital I with dot above (two characters).
constexpr char32_t needs_full_mapping = 0xFFFFFFFF;

// The lower-case mapping of every one- and two-byte character, looked up once.
const std::array<char32_t, 0x800>& small_table() {
  static const std::array<char32_t, 0x800> table = [] {
    std::array<char32_t, 0x800> t{};
    for (char32_t c = 0; c < 0x800; ++c) t[c] = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
    t[0x03A3] = needs_full_mapping;
    t[0x0130] = needs_full_mapping;
    return t;
  }();
  return table;
}

// Lower-cases `text` into `out`, reusing its storage. Every character but two lower-cases on
// its own to one character, so one pass with the simple mapping serves; the two others send the
// text through ICU's full mapping instead.
// Lower-cases the ASCII letters of `in` into `out` eight bytes at a time while the bytes are all
// ASCII; returns how many bytes were done (a multiple of eight).
std::size_t ascii_run(const char* in, std::size_t n, char* out) {
  std::size_t done = 0;
  for (; done + 8 <= n; done += 8) {
    std::uint64_t x;
    std::memcpy(&x, in + done, 8);
    if ((x & high_bits) != 0) break;
    const std::uint64_t at_least_a = x + ones * (0x80 - 'A');
    const std::uint64_t above_z = x + ones * (0x80 - 'Z' - 1);
    x |= ((at_least_a & ~above_z) & high_bits) >> 2;  // 0x20 for each of A to Z
    std::memcpy(out + done, &x, 8);
  }
  return done;
}

char ascii_lower(unsigned char byte) {
  return static_cast<char>(byte | (static_cast<unsigned>(byte - 'A') < 26u ? 0x20 : 0));
}

void lower_into(std::string& out, std::string_view text) {
  const std::size_t n = text.size();
  out.resize(n);
  // The ASCII run at the start, which is usually the whole text.
  std::size_t pos = ascii_run(text.data(), n, out.data());
  for (; pos < n && static_cast<unsigned char>(text[pos]) < 0x80; ++pos) out[pos] = ascii_lower(text[pos]);
  if (pos == n) return;
  const std::array<char32_t, 0x800>& table = small_table();
  // A character of k bytes lower-cases to at most 4 bytes, ASCII to 1 and an invalid byte to the
  // 3 bytes of U+FFFD: three times the rest always suffices.
  out.resize(pos + (n - pos) * 3);
  char* const begin = out.data();
  char* p = begin + pos;
  while (pos < n) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      const std::size_t run = ascii_run(text.data() + pos, n - pos, p);
      if (run > 0) {
        pos += run;
        p += run;
        continue;
      }
      *p++ = ascii_lower(byte);
      ++pos;
      continue;
    }
    char32_t c = 0;
    if (byte >= 0xC2 && byte <= 0xDF && pos + 1 < n && (static_cast<unsigned char>(text[pos + 1]) & 0xC0) == 0x80) {
      c = table[((byte & 0x1Fu) << 6) | (static_cast<unsigned char>(text[pos + 1]) & 0x3Fu)];
      pos += 2;
    } else {
      const utf8::Decoded d = utf8::decode(text, pos);
      pos += d.length;
      c = d.valid ? static_cast<char32_t>(u_tolower(static_cast<UChar32>(d.code_point))) : utf8::replacement;
    }
    if (c == needs_full_mapping) {
      icu_lower_into(out, utf8::lossy(text));
      return;
    }
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *p++ = static_cast<char>(0xE0 | (c >> 12));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *p++ = static_cast<char>(0xF0 | (c >> 18));
      *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out.resize(static_cast<std::size_t>(p - begin));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bold, colour, reset, monospace, reverse, italic, strikethrough, underline.
constexpr std::uint32_t formatting_codes = (1u << 0x02) | (1u << 0x03) | (1u << 0x0F) | (1u << 0x11) |
                                           (1u << 0x16) | (1u << 0x1D) | (1u << 0x1E) | (1u << 0x1F);

bool is_formatting(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 && ((formatting_codes >> b) & 1u) != 0;
}

// `text` without formatting: `text` itself when it has none, else the result kept in `out`.
std::string_view plain_view(std::string& out, std::string_view text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  // Skip eight bytes at a time while none is a control character.
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, text.data() + i, 8);
    if (((x - ones * 0x20) & ~x & high_bits) != 0) break;
  }
  while (i < n && !is_formatting(text[i])) ++i;
  if (i == n) return text;
  out.assign(text.substr(0, i));
  while (i < n) {
    const char c = text[i];
    if (!is_formatting(c)) {
      out.push_back(c);
      ++i;
      continue;
    }
    ++i;
    if (c != '\x03') continue;
    // Colour: up to two digits, then a comma and up to two more only when a digit follows it.
    std::size_t digits = 0;
    while (digits < 2 && i < n && is_digit(text[i])) ++i, ++digits;
    if (digits > 0 && i + 1 < n && text[i] == ',' && is_digit(text[i + 1])) {
      ++i;
      for (std::size_t more = 0; more < 2 && i < n && is_digit(text[i]); ++more) ++i;
    }
  }
  return out;
}

// A lower-cased query decoded once for the scans over every entry.
struct Query {
  std::string text;
  bool ascii = true;
  std::vector<char32_t> chars;

  explicit Query(std::string lowered) : text(std::move(lowered)), ascii(is_ascii(text)) {
    for (std::size_t pos = 0; pos < text.size();) {
      const utf8::Decoded d = utf8::decode(text, pos);
      chars.push_back(d.code_point);
      pos += d.length;
    }
  }
};

// A cheap test on the raw text before any lower-casing: a text whose lower-cased, plain form
// holds the query's first character must hold that character, its capital, or (for i and k)
// one of the two non-ASCII characters that lower-case to ASCII (capital I with dot above,
// Kelvin sign). Formatting removal only drops characters, so it cannot make one appear.
class FirstCharacter {
 public:
  explicit FirstCharacter(const Query& q) {
    if (q.text.empty() || static_cast<unsigned char>(q.text[0]) >= 0x80) return;
    usable_ = true;
    small_ = q.text[0];
    capital_ = (small_ >= 'a' && small_ <= 'z') ? static_cast<char>(small_ - 'a' + 'A') : small_;
    from_non_ascii_ = small_ == 'i' || small_ == 'k';
  }
  // False only when `raw` certainly cannot match.
  [[nodiscard]] bool may_be_in(std::string_view raw) const {
    if (!usable_) return true;
    if (raw.find(small_) != std::string_view::npos) return true;
    if (capital_ != small_ && raw.find(capital_) != std::string_view::npos) return true;
    return from_non_ascii_ && !is_ascii(raw);
  }

 private:
  bool usable_ = false;
  char small_ = 0;
  char capital_ = 0;
  bool from_non_ascii_ = false;
};

std::optional<std::size_t> fuzzy_with(std::string_view text, const Query& q) {
  if (q.chars.empty()) return 0;
  std::size_t next = 0;
  std::size_t last = 0;
  if (q.ascii) {
    // An ASCII byte is always a whole character in UTF-8, so bytes can be compared directly.
    const std::string_view wanted = q.text;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == wanted[next]) {
        last = i;
        if (++next == wanted.size()) return last;
      }
    }
    return std::nullopt;
  }
  for (std::size_t pos = 0; pos < text.size();) {
    const utf8::Decoded d = utf8::decode(text, pos);
    if (d.valid && d.code_point == q.chars[next]) {
      last = pos;
      if (++next == q.chars.size()) return last;
    }
    pos += d.length;
  }
  return std::nullopt;
}

struct ChannelTypes {
  std::vector<char32_t> chars;
  explicit ChannelTypes(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
      const utf8::Decoded d = utf8::decode(text, pos);
      if (d.valid) chars.push_back(d.code_point);
      pos += d.length;
    }
  }
  [[nodiscard]] bool contains(char32_t c) const { return std::find(chars.begin(), chars.end(), c) != chars.end(); }
  // `name` without every leading channel-type character.
  [[nodiscard]] std::string_view strip(std::string_view name) const {
    std::size_t pos = 0;
    while (pos < name.size()) {
      const utf8::Decoded d = utf8::decode(name, pos);
      if (!d.valid || !contains(d.code_point)) break;
      pos += d.length;
    }
    return name.substr(pos);
  }
};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Largest first, then by name in byte order.
bool by_users_then_name(const ChannelEntry& a, const ChannelEntry& b) {
  if (a.users != b.users) return a.users > b.users;
  return a.channel < b.channel;
}

using Entries = std::span<const ChannelEntry* const>;

// The scans are bound by memory latency: each entry and its texts sit in their own allocations.
// Ask for an entry a few places ahead, and for the texts of one nearer, before they are needed.
void prefetch_ahead(Entries entries, std::size_t i) {
  if (i + 8 < entries.size()) __builtin_prefetch(entries[i + 8]);
  if (i + 4 < entries.size()) {
    const ChannelEntry* e = entries[i + 4];
    __builtin_prefetch(e->channel.data());
    __builtin_prefetch(e->topic.data());
  }
}

std::vector<std::size_t> take_best(std::vector<std::size_t>& order, std::size_t limit, auto&& better) {
  const std::size_t count = std::min(limit, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), order.end(), better);
  order.resize(count);
  return std::move(order);
}

std::vector<std::size_t> rank_short(Entries entries, const Query& q, std::size_t limit) {
  std::vector<std::size_t> kept;
  kept.reserve(entries.size());
  std::string name;
  std::string stripped;
  std::string topic;
  const FirstCharacter first(q);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    bool keep = q.text.empty();
    if (!keep) prefetch_ahead(entries, i);
    if (!keep && first.may_be_in(entries[i]->channel)) {
      lower_into(name, entries[i]->channel);
      keep = contains(name, q.text);
    }
    if (!keep && first.may_be_in(entries[i]->topic)) {
      lower_into(topic, plain_view(stripped, entries[i]->topic));
      keep = contains(topic, q.text);
    }
    if (keep) kept.push_back(i);
  }
  return take_best(kept, limit, [&](std::size_t a, std::size_t b) { return by_users_then_name(*entries[a], *entries[b]); });
}

struct Ranked {
  bool exact;
  bool prefix;
  bool contains;
  std::size_t position;
};

std::vector<std::size_t> rank_long(Entries entries, const Query& q, std::string_view chantypes, std::size_t limit) {
  const ChannelTypes types(chantypes);
  const bool typed_prefix = types.contains(q.chars.front());
  std::vector<Ranked> marks(entries.size());
  std::vector<std::size_t> kept;
  std::string name;
  std::string stripped;
  std::string topic;
  const FirstCharacter first(q);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    prefetch_ahead(entries, i);
    if (!first.may_be_in(entries[i]->channel) && !first.may_be_in(entries[i]->topic)) continue;
    lower_into(name, entries[i]->channel);
    lower_into(topic, plain_view(stripped, entries[i]->topic));
    const auto in_name = fuzzy_with(name, q);
    const auto in_topic = fuzzy_with(topic, q);
    if (!in_name && !in_topic) continue;
    const std::string_view bare = typed_prefix ? std::string_view(name) : types.strip(name);
    Ranked& r = marks[i];
    r.exact = bare == q.text;
    r.prefix = bare.substr(0, q.text.size()) == q.text;
    r.contains = contains(name, q.text) || contains(topic, q.text);
    r.position = in_name && in_topic ? std::min(*in_name, *in_topic) : in_name ? *in_name : *in_topic;
    kept.push_back(i);
  }
  return take_best(kept, limit, [&](std::size_t a, std::size_t b) {
    const Ranked& x = marks[a];
    const Ranked& y = marks[b];
    if (x.exact != y.exact) return x.exact;
    if (x.prefix != y.prefix) return x.prefix;
    if (x.contains != y.contains) return x.contains;
    if (x.position != y.position) return x.position < y.position;
    return by_users_then_name(*entries[a], *entries[b]);
  });
}

}  // namespace

std::vector<std::size_t> rank(std::span<const ChannelEntry* const> entries, std::string_view query,
                              std::string_view chantypes, std::size_t limit) {
  const Query q(lower(unicode_space::trim(query)));
  if (q.chars.size() <= 2) return rank_short(entries, q, limit);
  return rank_long(entries, q, chantypes, limit);
}

std::vector<ChannelEntry> search(std::vector<ChannelEntry> entries, std::string_view query, std::string_view chantypes,
                                 std::size_t limit) {
  std::vector<const ChannelEntry*> pointers;
  pointers.reserve(entries.size());
  for (const ChannelEntry& e : entries) pointers.push_back(&e);
  std::vector<ChannelEntry> out;
  for (std::size_t i : rank(pointers, query, chantypes, limit)) out.push_back(std::move(entries[i]));
  return out;
}

std::optional<std::size_t> fuzzy(std::string_view text, std::string_view query) {
  return fuzzy_with(text, Query(std::string(query)));
}

std::string plain(std::string_view text) {
  std::string buffer;
  return std::string(plain_view(buffer, text));
}

std::string lower(std::string_view text) {
  std::string out;
  lower_into(out, text);
  return out;
}

}  // namespace kivo_core::channel_list
