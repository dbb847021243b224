#pragma once
// What the server-supplied state of a session is charged against its byte budget: the bytes of
// each kept text, plus a fixed share for the record, its allocation and its table's bookkeeping
// (a hash or tree node, a bucket). The charges follow what the tables really take closely enough
// that the budget bounds the memory, not only a count.

#include "irc/session/channel_modes.hpp"
#include "irc/protocol/records.hpp"
#include "irc/session/server_bounds.hpp"

#include <cstddef>
#include <string_view>

namespace kivo_core::irc {

// The share of one table entry beside its texts.
inline constexpr std::size_t entry_share = 64;

[[nodiscard]] inline std::size_t charge(std::string_view key, std::string_view value = {}) {
  return entry_share + key.size() + value.size();
}
[[nodiscard]] inline std::size_t charge(const Member& m) {
  return entry_share + sizeof(Member) + m.nickname.size() + m.modes.size() + m.user.size() + m.host.size() +
         m.account.size();
}
[[nodiscard]] inline std::size_t charge(const MemberUpdate& u) {
  return entry_share + sizeof(MemberUpdate) + u.nickname.size() + (u.user ? u.user->size() : 0) +
         (u.host ? u.host->size() : 0) + (u.account ? u.account->size() : 0);
}
[[nodiscard]] inline std::size_t charge(const ModeListEntry& e) {
  return entry_share + sizeof(ModeListEntry) + e.mask.size() + e.set_by.size();
}
[[nodiscard]] inline std::size_t charge(const ChannelSettings& settings) {
  std::size_t total = entry_share;
  for (const auto& [mode, argument] : settings) total += entry_share + argument.size();
  return total;
}

// A joined channel: its entry, its two queued requests and its place among the quiet WHO
// replies, all holding its name.
[[nodiscard]] inline std::size_t joined_charge(std::string_view name) { return 4 * charge(name); }

// Whether a text from the server is short enough to be kept (see max_name_bytes).
[[nodiscard]] inline bool fits(std::string_view text) { return text.size() <= max_name_bytes; }
[[nodiscard]] inline bool fits(const Member& m) { return fits(m.nickname) && fits(m.user) && fits(m.host); }
[[nodiscard]] inline bool fits(const MemberUpdate& u) {
  return fits(u.nickname) && fits(u.user.value_or("")) && fits(u.host.value_or(""));
}

// Takes `n` back from a running total; never below zero.
inline void give_back(std::size_t& total, std::size_t n) { total -= n < total ? n : total; }

// The running totals of the tables the handlers keep beside the names lists still arriving
// (which keep their own).
struct HeldBytes {
  std::size_t members = 0;    // the member index of the joined channels
  std::size_t settings = 0;   // channel settings
  std::size_t lists = 0;      // list-mode entries still arriving
  std::size_t who = 0;        // WHO replies since the last WHO end
  std::size_t joined = 0;     // joined channels, with their queued requests
  std::size_t away = 0;       // the away cache
  std::size_t bots = 0;       // nicknames known as bots

  [[nodiscard]] std::size_t total() const { return members + settings + lists + who + joined + away + bots; }
};

}  // namespace kivo_core::irc
