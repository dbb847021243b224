/*
 * Turns command words and numeric codes into values and names, using tables expanded from the two
 * lists in the header. A word is packed exactly as the compile-time table was and compared with
 * each entry in turn, while the name lookups scan the unpacked tables. The set of known numerics
 * is instead filled at run time, on first use. lookup_command answers Other for digits too, so a
 * caller that wants numerics must also ask numeric_code.
 */
#include "irc/protocol/commands.hpp"

#include <array>
#include <bitset>
#include <cstring>

namespace kivo_core::irc {

namespace {

struct Entry {
  std::string_view name;
  Command command;
};

constexpr Entry kCommands[] = {
#define KIVO_IRC_COMMAND_ENTRY(name) {#name, Command::name},
    KIVO_IRC_KNOWN_COMMANDS(KIVO_IRC_COMMAND_ENTRY)
#undef KIVO_IRC_COMMAND_ENTRY
};

constexpr std::size_t kLongest = [] {
  std::size_t n = 0;
  for (const auto& e : kCommands) n = e.name.size() > n ? e.name.size() : n;
  return n;
}();
// Packed holds two words of 8 bytes. A longer name would make pack_upper shift by 64 bits or more,
// which is undefined, so it stops the build here.
static_assert(kLongest <= 16);

// Names packed into two words, upper case, zero padded: one comparison per candidate.
struct Packed {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  friend constexpr bool operator==(const Packed&, const Packed&) = default;
};

// Character i fills bits 8*i of lo, and from the ninth character on those of hi: "ping" gives lo
// 0x474E4950 and hi 0. The word must not exceed 16 characters.
constexpr Packed pack_upper(std::string_view word) {
  Packed p;
  for (std::size_t i = 0; i < word.size(); ++i) {
    auto c = static_cast<unsigned char>(word[i]);
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (i < 8)
      p.lo |= std::uint64_t{c} << (8 * i);
    else
      p.hi |= std::uint64_t{c} << (8 * (i - 8));
  }
  return p;
}

struct PackedEntry {
  Packed key;
  // Tells "PING" from "PING" followed by a NUL byte, which zero padding packs to the same key.
  std::uint8_t length;
  Command command;
};

constexpr auto kPacked = [] {
  std::array<PackedEntry, std::size(kCommands)> table{};
  for (std::size_t i = 0; i < std::size(kCommands); ++i)
    table[i] = {pack_upper(kCommands[i].name), static_cast<std::uint8_t>(kCommands[i].name.size()),
                kCommands[i].command};
  return table;
}();

struct NumericEntry {
  std::uint16_t code;
  std::string_view name;
};

constexpr NumericEntry kNumerics[] = {
#define KIVO_IRC_NUMERIC_ENTRY(code, name) {code, #name},
    KIVO_IRC_KNOWN_NUMERICS(KIVO_IRC_NUMERIC_ENTRY)
#undef KIVO_IRC_NUMERIC_ENTRY
};

const std::bitset<1000>& known_numerics() {
  static const std::bitset<1000> bits = [] {
    std::bitset<1000> b;
    // set() throws for a position of 1000 or more, so listed codes must stay below that.
    for (const auto& e : kNumerics) b.set(e.code);
    return b;
  }();
  return bits;
}

}  // namespace

Command lookup_command(std::string_view word) noexcept {
  // The length has to be checked before packing, since the input may be longer than two words.
  if (word.empty() || word.size() > kLongest) return Command::Other;
  const Packed key = pack_upper(word);
  for (const auto& e : kPacked)
    if (e.length == word.size() && e.key == key) return e.command;
  return Command::Other;
}

std::optional<std::uint16_t> numeric_code(std::string_view word) noexcept {
  if (word.size() != 3) return std::nullopt;
  std::uint16_t code = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    code = static_cast<std::uint16_t>(code * 10 + (c - '0'));
  }
  return code;
}

// The range test comes first because test() throws when out of range, and that would end the
// program in a noexcept function.
bool known_numeric(std::uint16_t code) noexcept { return code < 1000 && known_numerics().test(code); }

std::string_view command_name(Command command) noexcept {
  for (const auto& e : kCommands)
    if (e.command == command) return e.name;
  return {};
}

std::string_view numeric_name(std::uint16_t code) noexcept {
  for (const auto& e : kNumerics)
    if (e.code == code) return e.name;
  return {};
}

}  // namespace kivo_core::irc
