/*
 * Implements the parts of the session state that carry rules of their own: the byte accounting,
 * the keep-alive step, the multiline limits and the tracking of the own nickname and address. The
 * running totals in `held` must move with the tables they describe, which `recount_held` can
 * confirm by counting afresh. Reported and merely seen address parts share the same fields, and
 * the reported flags decide how far `relay_prefix_bytes` relies on them.
 */
#include "irc/session/session_state.hpp"

#include <algorithm>
#include <charconv>

namespace kivo_core::irc {

bool SessionState::acknowledged_cap(std::string_view name) const {
  return std::find(acknowledged.begin(), acknowledged.end(), name) != acknowledged.end();
}

bool SessionState::replace_settings(const std::string& channel_key, ChannelSettings settings) {
  const auto found = channel_settings.find(channel_key);
  const std::size_t before = found == channel_settings.end() ? 0 : charge(found->second);
  const std::size_t after = charge(settings) + channel_key.size();
  // A table that does not grow is accepted even when the session is already over budget, so a
  // shrinking update is not lost. With a 5-byte key, going from a charge of 100 to 80 compares 85
  // with 105 and skips the room check.
  if (after > before + channel_key.size() && !has_room(after - before)) return false;
  // The old charge leaves the total before the new one enters; both include the channel key, as
  // `recount_held` counts it.
  give_back(held.settings, before == 0 ? 0 : before + channel_key.size());
  held.settings += after;
  channel_settings.insert_or_assign(channel_key, std::move(settings));
  return true;
}

HeldBytes recount_held(const SessionState& state) {
  HeldBytes held;
  for (const auto& [channel, members] : state.member_index)
    for (const auto& [key, nickname] : members) held.members += charge(key, nickname);
  for (const auto& [channel, settings] : state.channel_settings) held.settings += charge(settings) + channel.size();
  for (const auto& [key, entries] : state.pending_lists) {
    // The key's name is charged once per list, apart from its entries, so a list with no entries
    // still counts.
    held.lists += charge(key.first);
    for (const auto& entry : entries) held.lists += charge(entry);
  }
  for (const auto& update : state.who_updates) held.who += charge(update);
  for (const auto& [key, name] : state.joined_channels) held.joined += joined_charge(name);
  for (const auto& [key, away] : state.away_cache) held.away += charge(key);
  for (const auto& key : state.bot_nicks) held.bots += charge(key);
  return held;
}

// One deadline serves both waits: the quiet spell while `pending` is empty, the answer once it is
// set. With a deadline at 180 s and 20 s to answer, a tick at 181 returns a PING with token
// "kivo-1" and moves the deadline to 201; a tick at 201 with the token still pending returns
// `Timeout`.
std::variant<std::monostate, Liveness::Ping, Liveness::Timeout> Liveness::tick(Clock::time_point now,
                                                                               Clock::duration answer_within) {
  if (now < deadline) return std::monostate{};
  if (pending) return Timeout{};
  ++counter;
  std::string token = "kivo-" + std::to_string(counter);
  pending = token;
  deadline = now + answer_within;
  return Ping{std::move(token)};
}

// Each key is looked up by its own scan, so order does not matter: "max-lines=24,max-bytes=4096"
// gives 4096 bytes and 24 lines. A missing or unusable "max-lines" leaves only that limit unset.
std::optional<MultilineLimits> multiline_limits(std::string_view value) {
  auto first_number = [&](std::string_view key) -> std::optional<std::uint64_t> {
    std::size_t start = 0;
    while (start <= value.size()) {
      auto end = value.find(',', start);
      if (end == std::string_view::npos) end = value.size();
      const auto item = value.substr(start, end - start);
      // Advancing before the checks lets each `continue` move to the next item; after the last
      // item, `start` passes the size and ends the loop.
      start = end + 1;
      const auto eq = item.find('=');
      if (eq == std::string_view::npos || item.substr(0, eq) != key) continue;
      auto text = item.substr(eq + 1);
      // `std::from_chars` does not accept a plus sign, so one is removed here.
      if (!text.empty() && text.front() == '+') text.remove_prefix(1);
      if (text.empty() || text.front() < '0' || text.front() > '9') continue;
      std::uint64_t n = 0;
      const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
      // Trailing characters or a number beyond 64 bits make the item unusable, and the scan goes
      // on to a later item with the same key.
      if (ec == std::errc() && ptr == text.data() + text.size()) return n;
    }
    return std::nullopt;
  };
  const auto bytes = first_number("max-bytes");
  if (!bytes) return std::nullopt;
  return MultilineLimits{*bytes, first_number("max-lines")};
}

std::size_t relay_prefix_bytes(const OwnAddress& address, std::string_view nickname) {
  const auto counted = [](const std::optional<std::string>& kept, bool reported, std::size_t unknown) {
    // Dereferencing is valid because `note_own_address` sets a reported flag only after the part
    // has been stored.
    if (reported) return kept->size();
    return kept ? std::max(kept->size(), unknown) : unknown;
  };
  const std::size_t user =
      counted(address.user, address.user_reported, 1 + std::max<std::size_t>(address.registered_user, 10));
  const std::size_t host = counted(address.host, address.host_reported, host_bound);
  // For a 4-byte nickname, a 4-byte registered user name and nothing shown yet, the user counts 11
  // and the host 64, so the sum is 1+4+1+11+1+64+1 = 83.
  return 1 + nickname.size() + 1 + user + 1 + host + 1;  // ":" nick "!" user "@" host " "
}

bool take_welcome(SessionState& state, std::span<const std::string_view> params) {
  state.registered = true;
  // The name to compare with is saved before the welcome overwrites `nickname`. With "anna_" shown
  // and "anna" welcomed the answer is true, even if `nickname` was "anna" all along.
  std::string before = state.shown_nickname ? std::move(*state.shown_nickname) : state.nickname;
  state.shown_nickname.reset();
  if (!params.empty()) state.nickname = std::string(params.front());
  return state.nickname != before;
}

namespace {

// Keeps `part` of the own address in `kept`; with `only_longer`, only when it is longer. True
// when `part` is an address part, kept or not.
bool keep_address_part(std::optional<std::string>& kept, std::string_view part, bool only_longer) {
  if (part.empty() || part.find(' ') != std::string_view::npos) return false;
  if (only_longer && kept && kept->size() >= part.size()) return true;  // the same text, line after line
  if (kept) kept->assign(part);  // the same text again: no allocation
  else kept.emplace(part);
  return true;
}

}  // namespace

void note_own_address(SessionState& state, std::string_view user, std::string_view host) {
  auto& address = state.own_address;
  // User and host are judged separately, so an unusable one does not stop the other from being
  // stored and marked.
  if (keep_address_part(address.user, user, false)) address.user_reported = true;
  if (keep_address_part(address.host, host, false)) address.host_reported = true;
}

void note_own_prefix(SessionState& state, std::string_view user, std::string_view host) {
  // The reported flags stay untouched: a longer prefix can lengthen a reported part, but cannot
  // make an unreported one count as reported.
  keep_address_part(state.own_address.user, user, true);
  keep_address_part(state.own_address.host, host, true);
}

std::optional<std::string> own_address_request(SessionState& state) {
  // A bouncer link bound to no network has no address of its own on any server to ask for.
  if (state.awaiting_netid) return std::nullopt;
  const std::string_view nickname = state.nickname;
  // A space would split the nickname into two parameters, and a leading colon would mark a
  // trailing parameter, so the WHO would ask about another name.
  if (nickname.empty() || nickname.front() == ':' || nickname.find(' ') != std::string_view::npos) return std::nullopt;
  // The folded name is recorded only once the line is certain to be returned; the caller must then
  // send it, or the entry waits for a reply that was not requested.
  state.quiet_who.insert(state.casemapping.fold(nickname));
  std::string line = "WHO ";
  line += nickname;
  return line;
}

}  // namespace kivo_core::irc
