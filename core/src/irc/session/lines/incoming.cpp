// The ordinary commands of received lines: membership, messages, presence, the own user modes,
// topics, PING and ERROR. Channel MODE lines continue in channel_mode_step, CTCP inside messages
// in ctcp_query / ctcp_reply.

#include "irc/protocol/ctcp.hpp"
#include "irc/session/history.hpp"
#include "irc/session/lines/line_handlers.hpp"
#include "irc/session/listing.hpp"
#include "irc/session/server_bounds.hpp"
#include "irc/session/session_state.hpp"
#include "irc/protocol/text.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kivo_core::irc {

namespace {

// The empty test keeps lines without a prefix from ever counting as the user's own, whatever
// nickname the session holds.
bool is_own(const SessionState& state, std::string_view nickname) {
  return !nickname.empty() && state.casemapping.equal(nickname, state.nickname);
}

std::string text(std::string_view view) { return std::string(view); }

std::optional<std::string> optional_text(std::optional<std::string_view> view) {
  if (!view) return std::nullopt;
  return std::string(*view);
}

// Member events pass through amend before they are sent, so that the names lists still
// arriving follow them.
void send_member_event(SessionState& state, Event event, LineOutput& out) {
  // The event is moved away on the next line, so amend has to see it first.
  amend(state.pending_names, state.casemapping, event, state.room());
  out.send(std::move(event));
}

std::vector<std::string> listed_channels(const SessionState& state, std::string_view nickname) {
  return listing(state.pending_names, state.joined_channels, state.casemapping, nickname);
}

// Takes a member out of a channel's index, with its charge.
void unindex(SessionState& state, ChannelMembers& members, const std::string& nick_key) {
  // The charge is computed from the stored entry and must be returned before the erase. An unknown
  // member changes nothing, so no charge is given back twice. The key is used again after the
  // erase, so callers must not pass a reference to the key inside the map.
  const auto it = members.find(nick_key);
  if (it == members.end()) return;
  give_back(state.held.members, charge(it->first, it->second));
  members.erase(it);
  state.member_channels_now().remove(nick_key, members);
}

void remove_member(SessionState& state, std::string_view channel, std::string_view nickname) {
  // Both names are folded here, so callers pass them as they arrived. A channel without an index
  // is left alone.
  const auto it = state.member_index.find(state.casemapping.fold(channel));
  if (it != state.member_index.end()) unindex(state, it->second, state.casemapping.fold(nickname));
}

// The channels whose index holds the member, visiting only those that may.
std::vector<ChannelMembers*> holding(SessionState& state, const std::string& nick_key) {
  // The result is a separate list of pointers to the channels' own member maps, so callers can
  // change the by-nickname index while walking it. The pointers must not be kept once a channel is
  // forgotten.
  auto channels = state.member_channels_now().holding(nick_key);
  std::erase_if(channels, [&](const ChannelMembers* members) { return !members->contains(nick_key); });
  return channels;
}

// Takes a member out of every channel's index.
void unindex_everywhere(SessionState& state, const std::string& nick_key) {
  for (auto* members : holding(state, nick_key)) unindex(state, *members, nick_key);
}

// A rename that would not fit (a nickname no server sends, or growth beyond the budget) takes
// the member out of the index instead.
void rename_indexed(SessionState& state, std::string_view old_nickname, std::string_view new_nickname) {
  const auto old_key = state.casemapping.fold(old_nickname);
  // Collected before anything changes, because the lookup works only while the index still holds
  // the old key.
  const auto channels = holding(state, old_key);
  if (channels.empty()) return;
  // Each channel holds the nickname in its index entry and its by-nickname entry (key and text).
  const std::size_t growth = new_nickname.size() > old_nickname.size() ? 3 * (new_nickname.size() - old_nickname.size()) : 0;
  // Room is checked for all channels together before the first one is touched, so a rename is
  // applied everywhere or nowhere. Going from "bob" to "robert" adds 3 characters in 3 places, 9
  // per channel, so a member of 4 channels needs room for 36. A shorter nickname has a growth of
  // 0.
  if (!fits(new_nickname) || !state.has_room(channels.size() * growth)) {
    for (auto* members : channels) unindex(state, *members, old_key);
    return;
  }
  const auto new_key = state.casemapping.fold(new_nickname);
  auto& by_nick = state.member_channels_now();
  // Signed, because a shorter nickname, or one replacing an entry already there, can lower the
  // total.
  std::ptrdiff_t delta = 0;
  for (auto* members : channels) {
    // Has to be read before the rename, after which the new key is present in either case. When
    // the channel already held that key, the by-nickname index already links the two, so adding it
    // again is skipped.
    const bool joins_another = new_key != old_key && members->contains(new_key);
    delta += rename_in_channel(*members, old_key, new_key, new_nickname);
    // A change of case only, such as "Bob" to "bob" keeps the folded key, so the stored text
    // changes but the by-nickname index does not.
    if (new_key == old_key) continue;
    by_nick.remove(old_key, *members);
    if (!joins_another) by_nick.add(new_key, *members);
  }
  if (delta >= 0)
    state.held.members += static_cast<std::size_t>(delta);
  else
    give_back(state.held.members, static_cast<std::size_t>(-delta));
}

// After an own PART or KICK: everything the session kept about the channel goes.
void forget_channel(SessionState& state, std::string_view channel) {
  // Every table below is keyed by the folded name. Each charge is worked out from the stored
  // entry, so it is given back before that entry is erased; the reverse order would read freed
  // data.
  const auto folded = state.casemapping.fold(channel);
  state.pending_names.erase(folded);
  if (const auto index = state.member_index.find(folded); index != state.member_index.end()) {
    // The by-nickname index refers to this member map, so it must let go of the channel before the
    // map is erased.
    state.member_channels_now().remove_channel(index->second);
    for (const auto& m : index->second) give_back(state.held.members, charge(m.first, m.second));
    state.member_index.erase(index);
  }
  state.quiet_who.erase(folded);
  // Drops what is still queued, so that no request goes out later for a channel the user has left.
  state.requests.remove_channel(folded);
  if (const auto joined = state.joined_channels.find(folded); joined != state.joined_channels.end()) {
    give_back(state.held.joined, joined_charge(joined->second));
    state.joined_channels.erase(joined);
  }
  if (const auto settings = state.channel_settings.find(folded); settings != state.channel_settings.end()) {
    give_back(state.held.settings, charge(settings->second) + folded.size());
    state.channel_settings.erase(settings);
  }
  // The keys are pairs of channel and mode letter, sorted by channel first. Zero sorts before
  // every letter, so the search lands on the channel's first list, and the loop ends at the first
  // key of another channel. With (#a, b), (#a, e) and (#b, b), leaving #a removes the first two.
  auto list = state.pending_lists.lower_bound({folded, char32_t{0}});
  while (list != state.pending_lists.end() && list->first.first == folded) {
    for (const auto& entry : list->second) give_back(state.held.lists, charge(entry));
    // Each list was charged for its key as well as its entries, so the key's share is returned
    // once per list.
    give_back(state.held.lists, charge(folded));
    list = state.pending_lists.erase(list);
  }
}

// The own JOIN starts the chat history of the channel.
void start_history_for_joined_channel(SessionState& state, std::string_view channel, const LineValues& /*values*/,
                                      LineOutput& out) {
  request_channel_history(state, channel, out);
}

events::Message message_event(std::string_view sender, std::string_view target, std::string_view body,
                              const LineValues& values) {
  return events::Message{text(sender), text(target), text(body), values.line_time, optional_text(values.line_msgid),
                         values.replayed};
}

// --- commands ------------------------------------------------------------------------------

void on_nick(SessionState& state, const Message& line, const LineValues& values, LineOutput& out) {
  if (line.params().empty()) return;
  const auto new_nickname = line.param(0);
  // A nickname cannot be empty; taking one would make every prefix-less line look like our own.
  if (new_nickname.empty()) return;
  if (is_own(state, values.sender_nick)) {
    // The index and the names lists are updated from the old nickname before state.nickname
    // changes. From then on is_own matches the new nickname, so later lines are recognised under
    // it.
    rename_indexed(state, values.sender_nick, new_nickname);
    // Only the names lists still arriving learn the own rename; the event itself is not sent.
    const Event renamed = events::MemberRenamed{text(values.sender_nick), text(new_nickname), {}};
    amend(state.pending_names, state.casemapping, renamed, state.room());
    state.nickname = text(new_nickname);
    out.send(events::NicknameChanged{state.nickname});
    return;
  }
  if (values.sender_nick.empty()) return;
  rename_indexed(state, values.sender_nick, new_nickname);
  // Looked up under the old nickname, so it has to happen before send_member_event renames the
  // member in the names lists.
  auto listed = listed_channels(state, values.sender_nick);
  send_member_event(state, events::MemberRenamed{text(values.sender_nick), text(new_nickname), std::move(listed)},
                    out);
}

void on_user_mode(SessionState& state, std::string_view modes, LineOutput& out) {
  // The sign holds until the next one, and text without a sign counts as adding. An event is sent
  // only when the state really changes: for a user who is not an operator, "+o" sends one, a
  // second "+o" sends none, and "+o-o" sends true and then false.
  bool adding = true;
  for (const char c : modes) {
    if (c == '+') {
      adding = true;
    } else if (c == '-') {
      adding = false;
    } else if ((c == 'o' || c == 'O') && adding != state.oper) {
      state.oper = adding;
      out.send(events::Oper{adding});
    }
  }
}

// Decides from the first character alone; on_mode treats every other target as a nickname.
bool is_channel_target(std::string_view target) {
  return !target.empty() && (target.front() == '#' || target.front() == '&' || target.front() == '+' ||
                             target.front() == '!');
}

void on_mode(SessionState& state, const Message& line, const LineValues& values, LineOutput& out) {
  if (line.params().empty()) return;
  const auto target = line.param(0);
  const auto words = params(line.raw());
  if (!is_channel_target(target)) {
    // User modes of anyone else are ignored.
    if (!is_own(state, target)) return;
    if (words.size() >= 2) on_user_mode(state, words[1], out);
    return;
  }
  std::string change;
  // Word 0 is the target and is left out: "MODE #c +ov ann bob" gives the change "+ov ann bob".
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (i > 1) change += ' ';
    change += words[i];
  }
  // The change as text goes out before the member, list and settings events that channel_mode_step
  // derives from the same line.
  if (!change.empty()) out.send(events::ChannelMode{text(target), text(values.source), std::move(change)});
  channel_mode_step(state, line, values, out);
}

void on_quit(SessionState& state, const Message& line, const LineValues& values, LineOutput& out) {
  if (values.sender_nick.empty()) return;
  const auto folded = state.casemapping.fold(values.sender_nick);
  unindex_everywhere(state, folded);
  // Taken before the event is sent, because amend then removes the member from the names lists
  // this lookup reads.
  auto listed = listed_channels(state, values.sender_nick);
  send_member_event(state, events::MemberQuit{text(values.sender_nick), text(line.param(0)), std::move(listed)},
                    out);
}

// The WHO of an own JOIN goes before every queued MODE request; it is written at once when
// nothing is ahead of it and the pacing allows.
void request_who(SessionState& state, std::string_view channel, const std::string& folded, const LineValues& values,
                 LineOutput& out) {
  // Writing at once also pushes back the time of the next paced request. When #a and #b are joined
  // in quick succession, WHO #a is written immediately and the queue then holds WHO #b, MODE #a,
  // MODE #b.
  if (!state.requests.who_ahead_of_modes() && values.now >= state.next_request_at) {
    std::string who = "WHO ";
    who += channel;
    out.write(std::move(who));
    state.next_request_at = values.now + state.limits.paced_interval;
    return;
  }
  state.requests.insert_who_before_modes(text(channel), folded);
}

void on_own_join(SessionState& state, std::string_view channel, const LineValues& values, LineOutput& out) {
  // The channel name goes into lines the session writes: one that no server would send is not
  // followed.
  if (channel.empty() || channel.find(' ') != std::string_view::npos || !fits(channel)) return;
  const auto folded = state.casemapping.fold(channel);
  // A repeated JOIN of a known channel returns the old charge before the new one is added, so the
  // channel is counted once. It also skips the limits, which apply only to a channel not yet
  // followed; one that exceeds them is ignored entirely, without a Joined event.
  if (const auto known = state.joined_channels.find(folded); known != state.joined_channels.end()) {
    give_back(state.held.joined, joined_charge(known->second));
  } else if (state.joined_channels.size() >= max_joined_channels || !state.has_room(joined_charge(channel))) {
    return;
  }
  // The charge depends on the name as stored, and forget_channel later computes it from that same
  // text, so both must change together.
  state.held.joined += joined_charge(channel);
  state.joined_channels.insert_or_assign(folded, text(channel));
  // With a full queue the channel is still followed and reported, only without its WHO and MODE
  // requests.
  if (state.requests.size() < max_paced_requests) {
    request_who(state, channel, folded, values, out);
    state.requests.append(PacedRequests::Kind::mode, text(channel), folded);
  }
  out.send(events::Joined{text(channel)});
  start_history_for_joined_channel(state, channel, values, out);
}

void on_join(SessionState& state, const Message& line, const LineValues& values, LineOutput& out) {
  if (line.params().empty()) return;
  const auto channel = line.param(0);
  if (is_own(state, values.sender_nick)) {
    on_own_join(state, channel, values, out);
    return;
  }
  if (values.sender_nick.empty()) return;
  // A JOIN only adds to an index that already exists and never creates one. When the index is full
  // or the nickname does not fit, the member is left out of it, but the event below is still sent.
  if (const auto it = state.member_index.find(state.casemapping.fold(channel));
      it != state.member_index.end() && it->second.size() < max_member_index_entries && fits(values.sender_nick)) {
    auto key = state.casemapping.fold(values.sender_nick);
    const auto known = it->second.find(key);
    // Zero marks a member who is new to the channel, which the next steps rely on.
    const std::size_t before = known == it->second.end() ? 0 : charge(known->first, known->second);
    const std::size_t after = charge(key, values.sender_nick);
    // A new member needs room for the channel entry and for the by-nickname entry. A known one
    // only replaces its text and is not checked again.
    if (before != 0 || state.has_room(after + MemberChannels::charge(key))) {
      give_back(state.held.members, before);
      state.held.members += after;
      // Uses the key before the insertion below moves it away.
      if (before == 0) state.member_channels_now().add(key, it->second);
      it->second.insert_or_assign(std::move(key), text(values.sender_nick));
    }
  }
  std::string account;
  // Under extended-join the second parameter is the account, with "*" for someone not logged in,
  // which becomes an empty account. Without that capability the parameter is not read.
  if (state.extended_join && line.params().size() >= 2 && line.param(1) != "*") account = text(line.param(1));
  const bool bot = values.has_bot_tag || state.channel_modes.known_service(values.sender_nick);
  Member member{text(values.sender_nick), {}, text(values.user), text(values.host), false, bot, std::move(account)};
  send_member_event(state, events::MemberJoined{text(channel), std::move(member)}, out);
}

void on_part(SessionState& state, const Message& line, const LineValues& values, LineOutput& out) {
  if (line.params().empty()) return;
  const auto channel = line.param(0);
  if (is_own(state, values.sender_nick)) {
    // The own departure clears the whole channel and is reported as Left; anyone else's removes
    // one member and goes through the names lists.
    forget_channel(state, channel);
    out.send(events::Left{text(channel)});
    return;
  }
  if (values.sender_nick.empty()) return;
  remove_member(state, channel, values.sender_nick);
  send_member_event(state, events::MemberLeft{text(channel), text(values.sender_nick), text(line.param(1))}, out);
}

void on_topic(const Message& line, LineOutput& out) {
  // An empty second parameter is accepted and reported as an empty topic, while a missing one is
  // ignored.
  if (line.params().size() < 2) return;
  out.send(events::Topic{text(line.param(0)), text(line.param(1))});
}

void on_kick(SessionState& state, const Message& line, const LineValues& values, LineOutput& out) {
  if (line.params().size() < 2) return;
  const auto channel = line.param(0);
  const auto kicked = line.param(1);
  // The test is on the person kicked, not the sender, so a kick made by the user takes the
  // ordinary member path.
  if (is_own(state, kicked)) {
    forget_channel(state, channel);
    out.send(events::Kicked{text(channel), text(values.source), text(line.param(2))});
    return;
  }
  remove_member(state, channel, kicked);
  send_member_event(state,
                    events::MemberKicked{text(channel), text(kicked), text(values.source), text(line.param(2))}, out);
}

void on_privmsg(SessionState& state, const Message& line, const LineValues& values, LineOutput& out) {
  if (line.params().size() < 2) return;
  const auto target = line.param(0);
  const auto body = line.param(1);
  const auto ctcp_message = ctcp::parse(body);
  if (ctcp_message) {
    // An echo of an own query shows nothing; a query from someone else is shown and answered.
    if (is_own(state, values.sender_nick)) return;
    // A query without a sender has nobody to answer, so it falls through and is shown as an
    // ordinary message with its body unchanged.
    if (!values.sender_nick.empty()) {
      ctcp_query(state, target, ctcp_message->command, ctcp_message->arguments, values, out);
      return;
    }
  }
  out.send(message_event(values.sender_nick, target, body, values));
}

void on_notice(SessionState& state, const Message& line, const LineValues& values, LineOutput& out) {
  if (line.params().size() < 2) return;
  const auto target = line.param(0);
  const auto body = line.param(1);
  const bool own = is_own(state, values.sender_nick);
  // CTCP inside a NOTICE is a reply. It is shown but never answered, which keeps two clients from
  // answering each other without end.
  if (const auto ctcp_message = ctcp::parse(body)) {
    if (own) return;
    if (!values.sender_nick.empty()) {
      ctcp_reply(state, target, ctcp_message->command, ctcp_message->arguments, values, out);
      return;
    }
  }
  const auto channel = state.channel_modes.channel_of(target);
  // Notices for a channel go to that channel. Those without a nickname, or from "*", go to the "*"
  // conversation, with "*" also standing in for a missing source.
  if (channel || values.sender_nick.empty() || values.sender_nick == "*") {
    const auto sender = values.source.empty() ? std::string_view("*") : values.source;
    out.send(message_event(sender, channel.value_or("*"), body, values));
    return;
  }
  // An echo of the user's own private notice becomes a message, because it belongs in the
  // conversation with its target, which the Notice event below does not carry.
  if (own) {
    out.send(message_event(values.sender_nick, target, body, values));
    return;
  }
  out.send(events::Notice{text(values.sender_nick), text(body), values.line_time, optional_text(values.line_msgid),
                          values.replayed});
}

void on_ping(const Message& line, LineOutput& out) {
  // When no valid answer can be built, the error ends the session instead of leaving the PING
  // unanswered.
  auto reply = pong(line.param(0));
  if (!reply) {
    out.end(reply.error());
    return;
  }
  reply->resize(reply->size() - 2);  // the loop adds the CR LF
  out.write(std::move(*reply));
}

void on_error(const Message& line, LineOutput& out) {
  // The handler ends the session with a reason built from the line.
  out.end(server_closed(line));
}

void send_update(SessionState& state, MemberUpdate update, LineOutput& out) {
  send_member_event(state, events::MemberUpdates{{std::move(update)}}, out);
}

void on_away(SessionState& state, const Message& line, const LineValues& values, LineOutput& out) {
  if (values.sender_nick.empty()) return;
  MemberUpdate update;
  update.nickname = text(values.sender_nick);
  // AWAY with a message means the user is away; without one, the user is back.
  update.away = !line.param(0).empty();
  send_update(state, std::move(update), out);
}

void on_account(SessionState& state, const Message& line, const LineValues& values, LineOutput& out) {
  if (values.sender_nick.empty() || line.params().empty()) return;
  MemberUpdate update;
  update.nickname = text(values.sender_nick);
  // An asterisk means logged out and is passed on as an empty account name.
  update.account = line.param(0) == "*" ? std::string() : text(line.param(0));
  send_update(state, std::move(update), out);
}

void on_chghost(SessionState& state, const Message& line, const LineValues& values, LineOutput& out) {
  if (values.sender_nick.empty() || line.params().size() < 2) return;
  const auto user = line.param(0);
  const auto host = line.param(1);
  // A last parameter can contain spaces, but a user name or host cannot, so such a line is dropped
  // before either value is stored or sent.
  if (user.find(' ') != std::string_view::npos || host.find(' ') != std::string_view::npos) return;
  // For a live line, handle_received has already noted the address from the prefix, which is the
  // old one. The new address is therefore recorded here, afterwards.
  if (state.casemapping.equal(values.sender_nick, state.nickname)) note_own_address(state, user, host);
  MemberUpdate update;
  update.nickname = text(values.sender_nick);
  update.user = text(user);
  update.host = text(host);
  send_update(state, std::move(update), out);
}

}  // namespace

// Answers true for every command, even when its handler ignored the line or none exists, so
// leftover_checks never sees these lines. Numerics and commands the parser does not know take
// other routes in handle_received.
bool handle_command(SessionState& state, const Message& line, const LineValues& values, LineOutput& out) {
  switch (line.command_id()) {
    case Command::NICK: on_nick(state, line, values, out); break;
    case Command::MODE: on_mode(state, line, values, out); break;
    case Command::QUIT: on_quit(state, line, values, out); break;
    case Command::JOIN: on_join(state, line, values, out); break;
    case Command::PART: on_part(state, line, values, out); break;
    case Command::TOPIC: on_topic(line, out); break;
    case Command::KICK: on_kick(state, line, values, out); break;
    case Command::PRIVMSG: on_privmsg(state, line, values, out); break;
    case Command::NOTICE: on_notice(state, line, values, out); break;
    case Command::PING: on_ping(line, out); break;
    case Command::ERROR: on_error(line, out); break;
    case Command::AWAY: on_away(state, line, values, out); break;
    case Command::ACCOUNT: on_account(state, line, values, out); break;
    case Command::CHGHOST: on_chghost(state, line, values, out); break;
    case Command::BATCH: history_batch(state, line, out); break;
    default: break;  // every other known command has no effect
  }
  return true;
}

}  // namespace kivo_core::irc
