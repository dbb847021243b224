// Numeric replies: the welcome, the server's support tokens, channel state (names, modes, list
// modes, topics), WHO and WHOIS answers, the channel listing and the server's refusals.

#include "base/utf8.hpp"
#include "channel_list/channel_list.hpp"
#include "irc/session/lines/line_handlers.hpp"
#include "irc/session/rekey_nodes.hpp"
#include "irc/session/server_bounds.hpp"
#include "irc/session/session_state.hpp"
#include "irc/protocol/text.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>

namespace kivo_core::irc {

namespace {

// A 401 or 404 less than this long after a typing notification to the same target counts as the
// answer to it; at exactly ten seconds or later it is shown as a server error (see
// leftover_checks).
constexpr auto typing_refusal_window = std::chrono::seconds(10);

// The whole text has to be the number: an empty text, "12a" and "+5" give nothing, and so does a
// value the type cannot hold, such as "4294967296" read as a 32-bit number.
template <class T>
std::optional<T> read_number(std::string_view text) {
  T value{};
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// `rest` is a view into `text` and is written only on a match; isupport relies on it staying empty
// when a token has no value.
bool starts_with(std::string_view text, std::string_view head, std::string_view& rest) {
  if (!text.starts_with(head)) return false;
  rest = text.substr(head.size());
  return true;
}

// The connected moment: the question for the own address, then "connected", the bound bouncer
// network and a changed nickname.
void connected_moment(SessionState& state, bool nickname_changed, LineOutput& out) {
  if (auto who = own_address_request(state)) out.write(std::move(*who));
  out.send(events::Connected{});
  if (state.bound_network) out.send(events::BouncerBound{*state.bound_network});
  if (nickname_changed) out.send(events::NicknameChanged{state.nickname});
}

// --- the support tokens ----------------------------------------------------------------------

// The new key of an entry under the new mapping: a joined channel's key follows the name the
// server echoed, any other key is folded again.
std::string channel_key(const SessionState& state, const std::map<std::string, std::string>& joined_before,
                        std::string_view old_key) {
  // Folding an old key again cannot bring back what the old mapping changed. Where "[" folds to
  // "{", "#A[" has the key "#a{"; under plain ASCII it must become "#a[", which only the echoed
  // name still yields.
  const auto it = joined_before.find(std::string(old_key));
  return state.casemapping.fold(it != joined_before.end() ? std::string_view(it->second) : old_key);
}


// A real change re-keys every table once: its cost follows the state held, which the byte
// budget bounds, and the session makes at most one a second (see defer_casemapping). Under the
// mapping in use every key would stay as it is, so a declaration of that mapping only empties
// the away cache.
void change_casemapping(SessionState& state, Casemapping mapping) {
  if (mapping == state.casemapping) {
    state.away_cache.clear();
    state.held.away = 0;
    return;
  }
  // The new mapping goes in first because channel_key folds with the one in the state.
  state.casemapping = mapping;
  // A reference to the live map, still keyed the old way. Every channel_key call below looks old
  // keys up in it, so the map itself is rebuilt only after the settings, the members and the quiet
  // WHO marks have their new keys.
  const auto& joined = state.joined_channels;
  rekey_nodes(
      state.channel_settings,
      [&](const std::string& key, const ChannelSettings&) { return channel_key(state, joined, key); },
      [](const std::string&, const ChannelSettings&, const ChannelSettings&) {});
  // The index by nickname does not depend on the mapping; it only learns of the entries that met.
  // The members' charges are counted again on the way: entries that meet are gone.
  auto* by_nick = state.member_channels.ready() ? &state.member_channels : nullptr;
  std::size_t members_held = 0;
  rekey_nodes(
      state.member_index,
      [&](const std::string& key, ChannelMembers& members) {
        members.rekey(
            [&](const std::string& nickname) {
              auto nick_key = mapping.fold(nickname);
              members_held += charge(nick_key, nickname);
              return nick_key;
            },
            [&](const std::string& nick_key, const std::string& kept) {
              // Each nickname was charged when its new key was made, so when two fold to one key,
              // one charge is taken back and the index by nickname drops its extra entry.
              give_back(members_held, charge(nick_key, kept));
              if (by_nick) by_nick->remove(nick_key, members);
            });
        return channel_key(state, joined, key);
      },
      [&](const std::string&, ChannelMembers& kept, const ChannelMembers& gone) {
        for (const auto& member : kept) give_back(members_held, charge(member.first, member.second));
        if (by_nick) by_nick->replace_channel(kept, gone);
      });
  state.held.members = members_held;
  QuietChannels quiet;
  quiet.reserve(state.quiet_who.size());
  for (const auto& key : state.quiet_who) quiet.insert(channel_key(state, joined, key));
  state.quiet_who = std::move(quiet);
  state.requests.refold(mapping);
  state.away_cache.clear();
  // Map keys cannot be changed in place, so a new map is built from the echoed names. When two
  // channels fold to one key, the later in the old key order stays.
  std::map<std::string, std::string> rebuilt;
  for (auto& entry : state.joined_channels) rebuilt.insert_or_assign(mapping.fold(entry.second), entry.second);
  state.joined_channels = std::move(rebuilt);
  state.pending_names.refold(mapping);

  // Entries that met on one key are gone: the charges are counted again.
  auto& held = state.held;
  held.away = 0;
  held.joined = 0;
  for (const auto& entry : state.joined_channels) held.joined += joined_charge(entry.second);
  held.settings = 0;
  for (const auto& entry : state.channel_settings) held.settings += charge(entry.second) + entry.first.size();
}

}  // namespace

// With an interval of one second, a declaration at 0.0 s is made at once. Those at 0.3 s and 0.6 s
// only overwrite `casemapping_due`, so at 1.0 s the one from 0.6 s is made and the other is never
// seen by consumers.
void declare_casemapping(SessionState& state, Casemapping mapping, Clock::time_point now, LineOutput& out) {
  if (now < state.rekey_allowed_at) {
    state.casemapping_due = mapping;
    return;
  }
  // A declaration that arrives after the interval overtakes one still waiting; left in place, the
  // older one would later undo it.
  state.casemapping_due.reset();
  state.rekey_allowed_at = now + state.limits.rekey_interval;
  change_casemapping(state, mapping);
  out.send(events::Casemapping{mapping});
}

// The waiting mapping is passed by value, so declare_casemapping can reset `casemapping_due` while
// it works. The time check here guarantees that call takes the immediate path and does not queue
// the mapping again.
void apply_due_casemapping(SessionState& state, Clock::time_point now, LineOutput& out) {
  if (!state.casemapping_due || now < state.rekey_allowed_at) return;
  declare_casemapping(state, *state.casemapping_due, now, out);
}

namespace {

// The case mapping is looked for in a pass of its own and declared last, after the Support event.
// The first CASEMAPPING token of the line decides; for the other tokens a later one overwrites an
// earlier. Parameter 0 is our own nickname, so both passes start at 1.
void isupport(SessionState& state, const Message& line, Clock::time_point now, LineOutput& out) {
  const auto params = line.params();
  std::optional<Casemapping> declared;
  for (std::size_t i = 1; i < params.size(); ++i) {
    std::string_view value;
    if (starts_with(params[i], "CASEMAPPING=", value)) {
      declared = Casemapping::from_token(value);
      break;
    }
  }

  auto& modes = state.channel_modes;
  bool support = false;
  for (std::size_t i = 1; i < params.size(); ++i) {
    const auto token = params[i];
    std::string_view value;
    if (starts_with(token, "PREFIX=", value)) {
      modes.set_prefixes(value);
      support = true;
    } else if (starts_with(token, "CHANMODES=", value)) {
      modes.set_arguments(value);
      support = true;
    } else if (token == "MODES" || starts_with(token, "MODES=", value)) {
      // "MODES=4" gives 4. A bare "MODES" leaves `value` empty, which reads as no number and gives
      // 0, as does a value that is not a number.
      modes.per_line = read_number<std::uint32_t>(value).value_or(0);
      support = true;
    } else if (starts_with(token, "EXTBAN=", value)) {
      // "~,qjn" splits into the prefix "~" and the types "qjn"; a value without a comma clears
      // what an earlier token set.
      const auto comma = value.find(',');
      if (comma == std::string_view::npos)
        modes.extban.reset();
      else
        modes.extban = ExtBan{std::string(value.substr(0, comma)), std::string(value.substr(comma + 1))};
      support = true;
    } else if (starts_with(token, "CLIENTTAGDENY=", value)) {
      state.typing_denied = client_tag_denied(value, "typing");
    } else if (token == "-CLIENTTAGDENY") {
      state.typing_denied = false;
    } else if (starts_with(token, "BOT=", value)) {
      // "BOT=" without a letter still marks bots as announced but leaves no mode to look for, so
      // who_reply then answers false for everyone. Only the first code point of the value counts.
      modes.bot_mode = BotMode{true, std::nullopt};
      if (!value.empty()) modes.bot_mode.mode = utf8::decode(value, 0).code_point;
    } else if (token == "SAFELIST") {
      if (state.channel_list) state.channel_list->support(true, std::nullopt);
    } else if (starts_with(token, "MSGREFTYPES=", value)) {
      // Both flags are cleared first, so the token replaces an earlier one. For "timestamp,msgid"
      // (15 bytes) the items start at 0 and 10, and the next position, 16, ends the loop. An empty
      // value gives one empty item, which matches neither.
      state.msgref_timestamp = false;
      state.msgref_msgid = false;
      for (std::size_t pos = 0; pos <= value.size();) {
        auto end = value.find(',', pos);
        if (end == std::string_view::npos) end = value.size();
        const auto item = value.substr(pos, end - pos);
        if (item == "timestamp") state.msgref_timestamp = true;
        if (item == "msgid") state.msgref_msgid = true;
        pos = end + 1;
      }
    } else if (starts_with(token, "CHATHISTORY=", value)) {
      // 50 stays 50, while 0, 500 and an unreadable value all become 100. The limit also bounds
      // how many message ids the line stage keeps for the newest time of a history page.
      const auto limit = read_number<std::uint64_t>(value);
      state.history_limit = limit && *limit >= 1 && *limit <= 100 ? static_cast<std::uint32_t>(*limit) : 100;
    } else if (starts_with(token, "CHANTYPES=", value)) {
      if (state.channel_list) state.channel_list->support(false, std::string(value));
    } else if (starts_with(token, "BOUNCER_NETID=", value)) {
      // Only the first network id after the session began waiting is reported; repeats in later
      // support lines are ignored.
      if (state.awaiting_netid) {
        state.awaiting_netid = false;
        out.send(events::BouncerBound{std::string(value)});
      }
    }
  }

  // Sent once per line, after all its tokens, so that the prefixes and the mode arguments of one
  // line are reported together.
  if (support) out.send(events::Support{modes.prefixes, modes.mute(), modes.support()});
  if (declared) declare_casemapping(state, *declared, now, out);
}

// --- WHO -------------------------------------------------------------------------------------

void who_reply(SessionState& state, const Message& line, LineOutput& out) {
  // The parameters are our nickname, channel, user, host, server, nickname and flags;
  // handle_numeric has checked that there are at least seven. The update is only collected here,
  // and who_end sends it.
  const auto nickname = line.param(5);
  const auto flags = line.param(6);
  const auto& cm = state.casemapping;
  // The star can only turn operator status on. Its absence changes nothing here; numeric 221 is
  // what turns the status off.
  if (flags.find('*') != std::string_view::npos && !state.oper && cm.equal(nickname, state.nickname)) {
    state.oper = true;
    out.send(events::Oper{true});
  }
  // Stays absent when the server announced no bot mode, which means unknown and not "no bot".
  std::optional<bool> bot;
  if (const auto& bot_mode = state.channel_modes.bot_mode; bot_mode.announced) {
    bot = false;
    // The first flag is H or G for presence and is skipped, so a bot mode with one of those
    // letters is not mistaken for it. With mode B, "HB" is a bot and "H@" is not.
    if (bot_mode.mode && flags.size() > 1) {
      const std::string marker = utf8::encode(*bot_mode.mode);
      bot = flags.substr(1).find(marker) != std::string_view::npos;
    }
    if (*bot && fits(nickname)) {
      // A nickname remembered here is not reported again by the line stage when its first tagged
      // message comes.
      auto key = cm.fold(nickname);
      if (!state.bot_nicks.contains(key) && state.bot_nicks.size() < max_bot_nicks && state.has_room(charge(key))) {
        state.held.bots += charge(key);
        state.bot_nicks.insert(std::move(key));
      }
    }
  }
  // Done before the bounds below, so the own address is learned even when the update itself is
  // dropped for lack of room.
  if (cm.equal(nickname, state.nickname)) note_own_address(state, line.param(2), line.param(3));
  MemberUpdate update;
  update.nickname = std::string(nickname);
  update.user = std::string(line.param(2));
  update.host = std::string(line.param(3));
  update.away = !flags.empty() && flags.front() == 'G';
  update.bot = bot;
  if (!fits(update) || !state.has_room(charge(update))) return;
  state.held.who += charge(update);
  state.who_updates.push_back(std::move(update));
}

void who_end(SessionState& state, const Message& line, LineOutput& out) {
  const auto& cm = state.casemapping;
  // The mark is used up by this answer: a later WHO of the same channel is a full one unless it is
  // marked again.
  const bool quiet = line.params().size() >= 2 && state.quiet_who.erase(cm.fold(line.param(1))) > 0;
  // The cache is emptied as a whole before it is compared with. A quiet answer right after that
  // finds nothing cached and reports every nickname it collected.
  if (state.away_cache.size() > max_away_cache) {
    state.away_cache.clear();
    state.held.away = 0;
  }
  auto updates = std::move(state.who_updates);
  state.who_updates.clear();
  state.held.who = 0;

  if (quiet) {
    std::vector<MemberUpdate> news;
    // A quiet answer passes on only changes of the away state, with nickname and away alone. If
    // the cache says present, a G is kept; if it already says away, the same G is dropped. A
    // nickname not cached counts as news.
    for (auto& u : updates) {
      const auto cached = state.away_cache.find(cm.fold(u.nickname));
      const bool keep = cached != state.away_cache.end() ? (!u.away || *u.away != cached->second) : u.away.has_value();
      if (!keep) continue;
      MemberUpdate reduced;
      reduced.nickname = std::move(u.nickname);
      reduced.away = u.away;
      news.push_back(std::move(reduced));
    }
    updates = std::move(news);
  }
  // Full answers fill the cache too, so the next quiet one has something to compare with. A
  // nickname there is no room for is simply not cached and will count as news again.
  for (const auto& u : updates) {
    auto key = cm.fold(u.nickname);
    if (const auto cached = state.away_cache.find(key); cached != state.away_cache.end()) {
      cached->second = u.away.value_or(false);
    } else if (state.has_room(charge(key))) {
      state.held.away += charge(key);
      state.away_cache.emplace(std::move(key), u.away.value_or(false));
    }
  }
  if (updates.empty()) return;
  Event event = events::MemberUpdates{std::move(updates)};
  amend(state.pending_names, cm, event, state.room());
  out.send(std::move(event));
}

// --- names -----------------------------------------------------------------------------------

void names_reply(SessionState& state, const Message& line) {
  const auto params = line.params();
  // The channel is the parameter before the names, counted from the end, so it is found whether or
  // not the channel type symbol precedes it.
  const auto key = state.casemapping.fold(params[params.size() - 2]);
  // Names of a channel we are not in are dropped; its 366 then finds no list and sends nothing.
  if (!state.joined_channels.contains(key)) return;
  auto& pending = state.pending_names;
  // Only the first 353 of a channel opens a list and needs the opening charge; further ones add to
  // it until names_end takes it.
  if (!pending.contains(key) && (!state.has_room(PendingNames::open_charge(key)) || !pending.open(key))) return;
  const auto names = params.back();
  for (std::size_t pos = 0; pos < names.size() && pending.count(key) < max_names;) {
    auto end = names.find(' ', pos);
    if (end == std::string_view::npos) end = names.size();
    if (end > pos) {
      if (auto m = state.channel_modes.member(names.substr(pos, end - pos)); m && fits(*m)) {
        // names_end charges the member index without asking for room again, so room for more than
        // the pending entry is required here. A member that does not fit marks the list as cut,
        // which names_end tells the user.
        if (state.has_room(2 * charge(*m) + MemberChannels::charge(m->nickname)))
          (void)pending.add(key, std::move(*m), state.casemapping);
        else
          pending.mark_cut(key);
      }
    }
    pos = end + 1;
  }
}

void names_end(SessionState& state, const Message& line, LineOutput& out) {
  const auto channel = line.param(1);
  const auto& cm = state.casemapping;
  const auto key = cm.fold(channel);
  auto taken = state.pending_names.take(key);
  if (!taken) return;
  auto& members = taken->members;

  // The index takes the place of the list just taken, which was charged more.
  auto& held = state.held;
  auto& by_nick = state.member_channels_now();
  auto& index = state.member_index[key];
  // The old members leave the index by nickname and give back their charges while the list still
  // holds them; after the assignment below neither could be worked out.
  by_nick.remove_channel(index);
  for (const auto& m : index) give_back(held.members, charge(m.first, m.second));
  index = ChannelMembers();
  index.reserve(members.size());
  std::string nick_key;
  for (const auto& m : members) {
    // One buffer serves all members, which saves a new string for each key.
    nick_key.assign(m.nickname);
    cm.fold_in_place(nick_key);
    // Where a spelling is recorded for the key, the index stores that one, while the event below
    // keeps the nickname as it stands in the list.
    const auto respelled = taken->respelled.empty() ? taken->respelled.end() : taken->respelled.find(nick_key);
    const std::string& spelling = respelled != taken->respelled.end() ? respelled->second : m.nickname;
    // Of two names that fold to one key the first stays, and only a real insertion is charged and
    // indexed, so the later give-back matches.
    if (index.try_emplace(nick_key, spelling).second) {
      held.members += charge(nick_key, spelling);
      by_nick.add(nick_key, index);
    }
  }
  out.send(events::Members{std::string(channel), std::move(members)});
  if (taken->cut)
    out.send(system_line("*", "The member list of " + std::string(channel) +
                                  " is incomplete: the server listed more members than this connection can hold."));
}

// --- list modes and channel modes ------------------------------------------------------------

char32_t list_mode_of(std::uint16_t code) {
  switch (code) {
    case 346:
    case 347: return U'I';
    case 348:
    case 349: return U'e';
    default: return U'b';
  }
}

void list_entry(SessionState& state, const Message& line, std::uint16_t code) {
  const auto mask = line.param(2);
  const auto set_by = line.param(3);
  if (!fits(mask) || !fits(set_by)) return;
  std::pair<std::string, char32_t> key{state.casemapping.fold(line.param(1)), list_mode_of(code)};
  auto found = state.pending_lists.find(key);
  // The key is charged once, when the list opens, and each entry on its own; list_end gives back
  // exactly these charges.
  if (found == state.pending_lists.end()) {
    if (!state.has_room(charge(key.first))) return;
    state.held.lists += charge(key.first);
    found = state.pending_lists.emplace(std::move(key), std::vector<ModeListEntry>{}).first;
  }
  auto& entries = found->second;
  if (entries.size() >= max_list_entries) return;
  const auto n = line.params().size();
  ModeListEntry entry;
  entry.mask = std::string(mask);
  entry.set_by = std::string(set_by);
  // The time is the fifth parameter and not every server sends it; missing or unreadable, it stays
  // absent.
  if (n >= 5) entry.set_at = read_number<std::uint64_t>(line.param(4));
  if (!state.has_room(charge(entry))) return;
  state.held.lists += charge(entry);
  entries.push_back(std::move(entry));
}

void list_end(SessionState& state, const Message& line, std::uint16_t code, LineOutput& out) {
  const auto mode = list_mode_of(code);
  std::vector<ModeListEntry> entries;
  if (auto it = state.pending_lists.find({state.casemapping.fold(line.param(1)), mode});
      it != state.pending_lists.end()) {
    entries = std::move(it->second);
    for (const auto& entry : entries) give_back(state.held.lists, charge(entry));
    give_back(state.held.lists, charge(it->first.first));
    state.pending_lists.erase(it);
  }
  // Sent even when nothing was collected, so that a question about an empty list gets its answer.
  out.send(events::ModeList{std::string(line.param(1)), mode, std::move(entries)});
}

void channel_modes_reply(SessionState& state, const Message& line, LineOutput& out) {
  const auto params = line.params();
  ChannelSettings settings;
  if (!state.channel_modes.apply_settings(settings, params.subspan(2), true)) return;
  // Made before the settings are moved away. The event goes out only once the state has accepted
  // them, so consumers do not see settings the session does not hold.
  auto shown = mode_settings(settings);
  if (!state.replace_settings(state.casemapping.fold(params[1]), std::move(settings))) return;
  out.send(events::ChannelModes{std::string(params[1]), std::move(shown)});
}

// --- nicknames -------------------------------------------------------------------------------

void nickname_failed(SessionState& state, std::string_view nickname, std::string_view reason, LineOutput& out) {
  // The event is queued before the end, so it is still delivered. After registration a refused
  // nickname costs nothing but the change.
  out.send(events::NicknameFailed{std::string(nickname), std::string(reason)});
  if (!state.registered) out.end(AuthError{AuthError::Kind::NicknameRejected, {}});
}

bool joined(const SessionState& state, std::string_view channel) {
  return state.joined_channels.contains(state.casemapping.fold(channel));
}

}  // namespace

bool handle_numeric(SessionState& state, const Message& line, const LineValues& values, LineOutput& out) {
  const auto code = line.numeric();
  if (!code) return false;
  const auto params = line.params();
  const auto n = params.size();

  // Codes in this switch are taken before join_error is asked, and those in the second switch only
  // if it gives no reason. A known code with too few parameters is still consumed; false sends the
  // line on to leftover_checks.
  switch (*code) {
    case 432:
      if (n >= 2) nickname_failed(state, params[1], "The server rejected that nickname.", out);
      return true;
    case 433:
    case 436:
      if (n < 2) return true;
      // Each refusal uses up one backup nickname, so the attempts end: with two of them, the third
      // refusal falls through to the cases below.
      if (!state.registered && !state.backup_nicknames.empty()) {
        std::string nick = std::move(state.backup_nicknames.front());
        state.backup_nicknames.pop_front();
        out.write("NICK " + nick);
        return true;
      }
      if (!state.registered && state.registered_before) {
        // A reconnection: the loss that follows tells why, and the next attempt may succeed.
        out.end(NicknameInUse{state.nickname});
        return true;
      }
      nickname_failed(state, params[1],
                      *code == 433 ? "That nickname is already in use." : "The server reported a nickname collision.",
                      out);
      return true;
    case 442:
      if (n < 2) return true;
      {
        const auto key = state.casemapping.fold(params[1]);
        state.pending_names.erase(key);
        if (const auto it = state.joined_channels.find(key); it != state.joined_channels.end()) {
          // The charge is worked out from the stored name, so it is given back before the entry is
          // erased.
          give_back(state.held.joined, joined_charge(it->second));
          state.joined_channels.erase(it);
        }
      }
      out.send(events::PartFailed{std::string(params[1]), "The server says you are not on this channel."});
      return true;
    case 1: {
      const bool changed = take_welcome(state, params);
      // From here on the line stage takes lines timed before this one for history, and an equal
      // time for live. If the welcome had no time, it goes by age instead.
      state.welcome_time = values.line_time;
      connected_moment(state, changed, out);
      return true;
    }
    case 396:  // the host others see from now on: "{host}" or "{user}@{host}"
      if (n >= 2) {
        // The last "@" splits, so "a@b@c" gives the user "a@b" and the host "c". Without one the
        // user is passed as empty.
        const auto at = params[1].rfind('@');
        if (at == std::string_view::npos) note_own_address(state, {}, params[1]);
        else note_own_address(state, params[1].substr(0, at), params[1].substr(at + 1));
      }
      return true;
    case 5:
      isupport(state, line, values.now, out);
      return true;
    default:
      break;
  }

  if (const auto reason = join_error(*code)) {
    if (n >= 2) out.send(events::JoinFailed{std::string(params[1]), std::string(*reason)});
    return true;
  }

  switch (*code) {
    case 221: {
      const auto modes = line.param(1);
      // The reply lists all our user modes, so the absence of both letters means operator status
      // is gone: after "+o", a reply of "+iw" turns it off.
      const bool oper = modes.find_first_of("oO") != std::string_view::npos;
      if (oper != state.oper) {
        state.oper = oper;
        out.send(events::Oper{oper});
      }
      return true;
    }
    case 315:
      who_end(state, line, out);
      return true;
    case 321:
      if (state.channel_list) state.channel_list->started();
      return true;
    case 322:
      // A name or topic no valid server sends is not listed.
      if (n >= 3 && state.channel_list && fits(params[1]) && fits(line.param(3)))
        state.channel_list->push(std::string(params[1]), read_number<std::uint32_t>(params[2]).value_or(0),
                                 std::string(line.param(3)));
      return true;
    case 323:
      if (state.channel_list) state.channel_list->finished();
      return true;
    case 324:
      if (n >= 2 && joined(state, params[1])) channel_modes_reply(state, line, out);
      return true;
    case 331:
      if (n >= 2) out.send(events::Topic{std::string(params[1]), std::string()});
      return true;
    case 332:
      if (n == 3) out.send(events::Topic{std::string(params[1]), std::string(params[2])});
      return true;
    case 346:
    case 348:
    case 367:
      if (n >= 3 && joined(state, params[1])) list_entry(state, line, *code);
      return true;
    case 347:
    case 349:
    case 368:
      if (n >= 2 && joined(state, params[1])) list_end(state, line, *code, out);
      return true;
    case 352:
      if (n >= 7 && state.who_updates.size() < max_who_updates) who_reply(state, line, out);
      return true;
    case 353:
      if (n >= 2) names_reply(state, line);
      return true;
    case 366:
      if (n >= 2) names_end(state, line, out);
      return true;
    case 381:
      if (!state.oper) {
        state.oper = true;
        out.send(events::Oper{true});
      }
      return true;
    case 4:
      if (n >= 3) out.send(events::ServerVersion{std::string(params[2])});
      return true;
    default:
      return false;
  }
}

void leftover_checks(SessionState& state, const Message& line, const LineValues& values, LineOutput& out) {
  const auto code = line.numeric();
  if (!code) return;
  const auto c = *code;
  const auto params = line.params();
  const auto n = params.size();

  // Set when the error answers our own typing notification, which the user never typed and should
  // not see as a failure. The sent entry is erased, so the next such error for that target is
  // shown.
  bool refusal = false;
  if ((c == 401 || c == 404) && n >= 2) {
    auto key = state.casemapping.fold(params[1]);
    if (const auto sent = state.typing_sent.find(key);
        sent != state.typing_sent.end() && values.now - sent->second < typing_refusal_window) {
      state.typing_sent.erase(sent);
      if (state.typing_refused.size() < max_typing_refused) state.typing_refused.insert(std::move(key));
      refusal = true;
    }
  }

  static constexpr std::uint16_t error_codes[] = {691, 696, 712, 713, 714, 716, 723, 734, 902};
  if (!refusal && ((c >= 400 && c <= 599) || std::find(std::begin(error_codes), std::end(error_codes), c) !=
                                                 std::end(error_codes))) {
    std::string context;
    // The parameters between our nickname and the last one form the context: for "me #c x :No" it
    // is "#c x" and the message is "No". The test is written as i + 1 < n because n - 1 would wrap
    // around at zero.
    for (std::size_t i = 1; i + 1 < n; ++i) {
      if (i > 1) context += ' ';
      context += params[i];
    }
    out.send(events::ServerError{c, std::move(context), n == 0 ? std::string() : std::string(params.back())});
  }

  if (c == 311 && n >= 4 && state.casemapping.equal(params[1], state.nickname))
    note_own_address(state, params[2], params[3]);
  // Some of these codes are errors as well: a 401 can send both a ServerError and a Whois, and the
  // Whois goes out even when the typing check held the error back.
  static constexpr std::uint16_t whois_codes[] = {276, 301, 307, 310, 311, 312, 313, 317, 318, 319,
                                                  320, 330, 335, 338, 378, 379, 401, 402, 671};
  if (n >= 2 && std::find(std::begin(whois_codes), std::end(whois_codes), c) != std::end(whois_codes))
    out.send(events::Whois{std::string(params[1]), c, std::vector<std::string>(params.begin() + 1, params.end())});
}

}  // namespace kivo_core::irc
