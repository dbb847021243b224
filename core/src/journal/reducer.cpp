/*
 * Changes the connection state by visiting the event's variant with Apply, which holds a handler
 * for each kind of event that matters to the state. Handlers for channel events look up the
 * channel, and where needed the member, and return without a change when it is missing. Helpers
 * that touch member lists go through edit, which detaches the list from any snapshot sharing it.
 * Events that end the session empty the channel data but keep the rest for the next connect.
 */
#include "journal/reducer.hpp"

#include "base/utf8.hpp"
#include "journal/folded_index.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace kivo_core::journal {

namespace ev = irc::events;

namespace {

constexpr std::size_t none = FoldedIndex::none;

// The pointer leads into state.channels, so adding or erasing a channel makes it invalid.
ChannelState* find_channel(ConnectionState& state, Casemapping cm, std::string_view name) {
  for (auto& entry : state.channels) {
    if (cm.equal(entry.name, name)) return &entry;
  }
  return nullptr;
}

// Member lists are shared with snapshots until changed, so each change first looks, read only,
// for the member it concerns and takes the list for writing only when there is one.
std::size_t find_member(const SharedList<irc::Member>& members, Casemapping cm, std::string_view nickname,
                        std::size_t from = 0) {
  // `from` lets a caller resume behind a match to reach further members that fold equal.
  for (std::size_t i = from; i < members.size(); ++i) {
    if (cm.equal(members[i].nickname, nickname)) return i;
  }
  return none;
}

// Removes every member that folds equal, not just the first one found.
void remove_members(SharedList<irc::Member>& members, Casemapping cm, std::string_view nickname) {
  if (find_member(members, cm, nickname) == none) return;
  std::erase_if(members.edit(), [&](const irc::Member& m) { return cm.equal(m.nickname, nickname); });
}

void rename_in(ConnectionState& state, Casemapping cm, std::string_view old_nickname,
               std::string_view new_nickname) {
  for (auto& entry : state.channels) {
    // The position is noted before the rename, because afterwards the nickname alone could not
    // tell the renamed member from a stale one. Renaming ann to bob in [ann, bob, cid] first gives
    // [bob, bob, cid]; position 0 is kept, 1 erased, 2 does not match, leaving [bob, cid]. A
    // change of letter case alone keeps the member for the same reason. The counter is captured by
    // reference since the algorithm may copy the predicate.
    const std::size_t renamed = find_member(entry.members, cm, old_nickname);
    if (renamed == none) continue;
    auto& members = entry.members.edit();
    members[renamed].nickname = std::string(new_nickname);
    std::size_t index = 0;
    std::erase_if(members, [&](const irc::Member& m) {
      return index++ != renamed && cm.equal(m.nickname, new_nickname);
    });
  }
}

// `name` is read during both erasures, so it must not view a string held in these lists.
void forget_channel(ConnectionState& state, Casemapping cm, std::string_view name) {
  std::erase_if(state.joined, [&](const std::string& joined) { return cm.equal(joined, name); });
  std::erase_if(state.channels, [&](const ChannelState& entry) { return cm.equal(entry.name, name); });
}

// Nickname, case mapping, prefixes, server version and bouncer networks are left as they were,
// until later events replace them.
void end_session(ConnectionState& state, ConnectionStatus status, const std::string& reason) {
  state.status = status;
  state.oper = false;
  state.joined.clear();
  state.channels.clear();
  state.reason = reason;
}

void remove_mode(std::string& modes, char32_t mode) {
  // A byte below 0x80 never occurs inside a longer UTF-8 sequence, so erasing single bytes cannot
  // damage other modes. Anything above must be removed as its whole sequence.
  if (mode < 0x80) {
    std::erase(modes, static_cast<char>(mode));
    return;
  }
  const std::string letter = utf8::encode(mode);
  // The search resumes at the same offset, as the erase has moved the following text there.
  for (auto at = modes.find(letter); at != std::string::npos; at = modes.find(letter, at)) {
    modes.erase(at, letter.size());
  }
}

// An absent field keeps what the member has; a present one overwrites it, even with an empty or
// false value.
void take_update(irc::Member& member, const irc::MemberUpdate& update) {
  if (update.user) member.user = *update.user;
  if (update.host) member.host = *update.host;
  if (update.away) member.away = *update.away;
  if (update.bot) member.bot = *update.bot;
  if (update.account) member.account = *update.account;
}

// Each update reaches every member, in every channel, whose nickname folds equal to the update's.
// A member is reached only by the updates of its own folded nickname, so applying, member by
// member, the matching updates in their order gives the same result as applying update by update;
// an index of the updates keeps a large burst linear in the number of members.
void update_members(ConnectionState& state, Casemapping cm, const std::vector<irc::MemberUpdate>& updates) {
  if (updates.empty()) return;
  // One update needs no index: a plain scan of each list does. Calling edit again for a further
  // match makes no second copy, since the list is already its own.
  if (updates.size() == 1) {
    const auto& update = updates.front();
    for (auto& entry : state.channels) {
      for (auto i = find_member(entry.members, cm, update.nickname); i != none;
           i = find_member(entry.members, cm, update.nickname, i + 1)) {
        take_update(entry.members.edit()[i], update);
      }
    }
    return;
  }
  // The index views the nicknames inside `updates`, which must stay unchanged while it is in use.
  FoldedIndex by_nickname(cm, updates.size());
  for (const auto& update : updates) by_nickname.add(update.nickname);
  for (auto& entry : state.channels) {
    std::vector<irc::Member>* members = nullptr;  // taken for writing at the first match
    for (std::size_t m = 0; m < entry.members.size(); ++m) {
      auto i = by_nickname.find(entry.members[m].nickname);
      if (i == none) continue;
      // Reads through entry.members follow the list to its new vector after this, and positions
      // stay the same, so the walk can go on. A channel without a match keeps sharing its list.
      if (members == nullptr) members = &entry.members.edit();
      // The order added decides: if two updates for one nickname set away and then clear it, the
      // member ends up not away.
      for (; i != none; i = by_nickname.next(i)) take_update((*members)[m], updates[i]);
    }
  }
}

// The new list replaces the old one; a member that was already listed keeps what only the old
// list knew (away, bot, account, and user and host when the new entry has no host).
void merge_members(ChannelState& entry, Casemapping cm, const std::vector<irc::Member>& listed) {
  // `old` keeps the previous vector alive; both the index's views and `before` point into it.
  const SharedList<irc::Member> old = std::exchange(entry.members, SharedList<irc::Member>(listed));
  // With either list empty there is nothing to carry over.
  if (old.empty() || listed.empty()) return;
  FoldedIndex by_nickname(cm, old.size());
  for (const auto& member : old) by_nickname.add(member.nickname);
  auto& members = entry.members.edit();  // its own already: made from the event's list above
  for (auto& member : members) {
    const auto found = by_nickname.find(member.nickname);
    if (found == none) continue;
    const irc::Member& before = old[found];
    // Away and account are taken from the old entry outright, while bot stays set if either list
    // says so. Nickname spelling and modes remain those of the new list.
    member.away = before.away;
    member.bot = member.bot || before.bot;
    member.account = before.account;
    // User and host move as a pair, so a member never gets the user of one list with the host of
    // the other.
    if (member.host.empty()) {
      member.user = before.user;
      member.host = before.host;
    }
  }
}

// The visitor for one event. Every comparison uses cm, the copy, so a handler that replaces
// state.casemapping does not alter how its own event is matched.
struct Apply {
  ConnectionState& state;
  const Casemapping cm;  // as it was when the event arrived

  ChannelState* the_channel(std::string_view name) const { return find_channel(state, cm, name); }

  // A successful connect clears the reason and certificate left by an earlier failure.
  void operator()(const ev::Connected&) const {
    state.status = ConnectionStatus::connected;
    state.reason.reset();
    state.untrusted_certificate.reset();
  }
  void operator()(const ev::ClientCertificateTls12&) const { state.client_certificate_tls12 = true; }
  void operator()(const ev::UntrustedCertificate& e) const {
    state.untrusted_certificate = UntrustedCertificate{e.fingerprint, e.reason};
  }
  // Names already stored are not compared again under the new mapping, so entries that now fold
  // equal both stay.
  void operator()(const ev::Casemapping& e) const { state.casemapping = e.mapping; }
  void operator()(const ev::NicknameChanged& e) const {
    // The old nickname is moved out into a string of its own, because rename_in only views it and
    // state.nickname already holds the new one.
    const std::string old = std::exchange(state.nickname, e.nickname);
    rename_in(state, cm, old, e.nickname);
  }
  // The channel list and the joined list are checked separately, so a repeated join adds to
  // neither and keeps the members and topic already there.
  void operator()(const ev::Joined& e) const {
    if (the_channel(e.channel) == nullptr) state.channels.push_back(ChannelState{e.channel, {}, {}, {}});
    const bool listed = std::any_of(state.joined.begin(), state.joined.end(),
                                    [&](const std::string& joined) { return cm.equal(joined, e.channel); });
    if (!listed) state.joined.push_back(e.channel);
  }
  void operator()(const ev::PartFailed& e) const { forget_channel(state, cm, e.channel); }
  void operator()(const ev::Left& e) const { forget_channel(state, cm, e.channel); }
  void operator()(const ev::Kicked& e) const { forget_channel(state, cm, e.channel); }
  void operator()(const ev::Members& e) const {
    if (auto* entry = the_channel(e.channel)) merge_members(*entry, cm, e.members);
  }
  void operator()(const ev::MemberJoined& e) const {
    auto* entry = the_channel(e.channel);
    // A member already listed is left alone, which preserves its modes and away state.
    if (entry == nullptr || find_member(entry->members, cm, e.member.nickname) != none) return;
    entry->members.edit().push_back(e.member);
  }
  void operator()(const ev::MemberUpdates& e) const { update_members(state, cm, e.updates); }
  void operator()(const ev::MemberLeft& e) const {
    if (auto* entry = the_channel(e.channel)) remove_members(entry->members, cm, e.nickname);
  }
  void operator()(const ev::MemberKicked& e) const {
    if (auto* entry = the_channel(e.channel)) remove_members(entry->members, cm, e.nickname);
  }
  void operator()(const ev::MemberQuit& e) const {
    for (auto& entry : state.channels) remove_members(entry.members, cm, e.nickname);
  }
  void operator()(const ev::MemberRenamed& e) const { rename_in(state, cm, e.nickname, e.new_nickname); }
  void operator()(const ev::MemberMode& e) const {
    auto* entry = the_channel(e.channel);
    if (entry == nullptr) return;
    const std::size_t i = find_member(entry->members, cm, e.nickname);
    if (i == none) return;
    std::string& modes = entry->members.edit()[i].modes;
    // Removing before appending keeps a mode from being listed twice: granting o on "ov" gives
    // "vo", revoking it gives "v".
    remove_mode(modes, e.mode);
    if (e.granted) utf8::append(modes, e.mode);
  }
  void operator()(const ev::Support& e) const {
    state.prefixes = e.prefixes;
    state.mute = e.mute;
    state.mode_support = e.modes;
  }
  void operator()(const ev::ChannelModes& e) const {
    if (auto* entry = the_channel(e.channel)) entry->modes = e.modes;
  }
  void operator()(const ev::ServerVersion& e) const { state.server_version = e.version; }
  void operator()(const ev::Oper& e) const { state.oper = e.oper; }
  void operator()(const ev::Topic& e) const {
    if (auto* entry = the_channel(e.channel)) entry->topic = e.topic;
  }
  void operator()(const ev::ConnectionLost& e) const { end_session(state, ConnectionStatus::disconnected, e.reason); }
  void operator()(const ev::Disconnected& e) const { end_session(state, ConnectionStatus::disconnected, e.reason); }
  // Unlike the two handlers above, this one also starts a new generation and drops the TLS 1.2
  // note, which belonged to the previous attempt.
  void operator()(const ev::Reconnecting& e) const {
    end_session(state, ConnectionStatus::reconnecting, e.reason);
    state.generation += 1;
    state.client_certificate_tls12 = false;
  }
  void operator()(const ev::BouncerNetworks& e) const { state.networks = e.networks; }
  void operator()(const ev::BouncerNetworkChanged& e) const {
    // A change may come before any full list; it then starts one.
    if (!state.networks) state.networks.emplace();
    auto& networks = *state.networks;
    auto known = std::find_if(networks.begin(), networks.end(),
                              [&](const irc::BouncerNetwork& n) { return n.netid == e.network.netid; });
    // insert may move the elements, so `known` is taken from its result. The new network starts
    // without attributes and is filled by the same loop as a known one.
    if (known == networks.end()) known = networks.insert(networks.end(), irc::BouncerNetwork{e.network.netid, {}});
    // An attribute sent empty is one the network no longer has.
    for (const auto& [name, value] : e.network.attributes) {
      if (value.empty()) known->attributes.erase(name);
      else known->attributes[name] = value;
    }
  }
  // Removing the last network leaves an empty list, not an absent one; only BouncerBound makes it
  // absent.
  void operator()(const ev::BouncerNetworkRemoved& e) const {
    if (state.networks)
      std::erase_if(*state.networks, [&](const irc::BouncerNetwork& n) { return n.netid == e.netid; });
  }
  void operator()(const ev::BouncerBound&) const { state.networks.reset(); }
  // Messages, notices, lists, answers and error reports pass through unread.
  template <class Other>
  void operator()(const Other&) const {}
};

}  // namespace

void apply(ConnectionState& state, const irc::Event& event) {
  // The mapping is copied into Apply before any handler runs.
  std::visit(Apply{state, state.casemapping}, event.kind);
}

// The stored id and the flags play no part in the state.
void apply(ConnectionState& state, const JournalEvent& event) { apply(state, event.event); }

ChannelState* channel(ConnectionState& state, std::string_view name) {
  return find_channel(state, state.casemapping, name);
}

// state.nickname is not touched, even when the own nickname is the one renamed.
void rename(ConnectionState& state, std::string_view old_nickname, std::string_view new_nickname) {
  rename_in(state, state.casemapping, old_nickname, new_nickname);
}

}  // namespace kivo_core::journal
