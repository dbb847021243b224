/*
 * Collects member lists per channel, from open through repeated add calls to take, which hands a
 * list over and closes it. Each list keeps its members in a vector and maps folded nicknames to
 * positions in it; a removed member leaves a blank slot with an empty nickname, so the other
 * positions hold until compact renumbers them. Renames, modes and updates that arrive meanwhile
 * are applied to the open lists through recharge. bytes_ follows what is held, room_ limits
 * further growth, and a list that loses a member to that limit is marked cut.
 */
#include "irc/session/pending_names.hpp"

#include "base/utf8.hpp"
#include "irc/session/held_bytes.hpp"
#include "irc/session/server_bounds.hpp"

#include <algorithm>

namespace kivo_core::irc {

namespace {

// Removes every occurrence of `c` from a text of mode letters.
void erase_char(std::string& text, char32_t c) {
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = utf8::decode(text, pos);
    if (d.code_point != c) kept.append(text, pos, d.length);
    pos += d.length;
  }
  text = std::move(kept);
}

// An absent field means no change: host h1 followed by host h2 with away set merges to h2 and
// away.
void apply_onto(MemberUpdate& into, const MemberUpdate& u) {
  if (u.user) into.user = u.user;
  if (u.host) into.host = u.host;
  if (u.away) into.away = u.away;
  if (u.bot) into.bot = u.bot;
  if (u.account) into.account = u.account;
}

void apply_update(Member& m, const MemberUpdate& u) {
  if (u.user) m.user = *u.user;
  if (u.host) m.host = *u.host;
  if (u.away) m.away = *u.away;
  if (u.bot) m.bot = *u.bot;
  if (u.account) m.account = *u.account;
}

}  // namespace

// A member and its index entry (the folded nickname is as long as the nickname).
std::size_t PendingNames::charge_of(const Member& m) { return charge(m) + charge(m.nickname); }

// Applies the change to a copy and stores it only if its growth can be paid for, so a refusal
// leaves the member as it was. Going from a charge of 100 to 130 fails with room_ at 20; with 40
// it leaves 10 and raises bytes_ by 30. A change that does not raise the charge skips both checks
// and leaves room_ alone.
template <class Change>
bool PendingNames::recharge(Member& m, Change&& change) {
  Member changed = m;
  change(changed);
  const std::size_t before = charge_of(m);
  const std::size_t after = charge_of(changed);
  if (after > before) {
    if (after - before > room_ || !fits(changed)) return false;
    room_ -= after - before;
  }
  give_back(bytes_, before);
  bytes_ += after;
  m = std::move(changed);
  return true;
}

std::size_t PendingNames::count(const std::string& channel) const {
  const auto it = lists_.find(channel);
  return it == lists_.end() ? 0 : it->second.members.size() - it->second.removed;
}

std::size_t PendingNames::open_charge(const std::string& channel) { return charge(channel) + list_share; }

// Opening an open list again succeeds without a second charge. The charge goes to bytes_ alone;
// the number of lists is the limit here, not room_.
bool PendingNames::open(const std::string& channel) {
  if (lists_.contains(channel)) return true;
  if (lists_.size() >= max_pending_name_lists) return false;
  lists_.emplace(channel, List{});
  bytes_ += open_charge(channel);
  return true;
}

bool PendingNames::add(const std::string& channel, Member member, const Casemapping& casemapping) {
  const auto it = lists_.find(channel);
  if (it == lists_.end() || !fits(member)) return false;
  auto& list = it->second;
  // room_ must cover the member twice although one charge is deducted: at a charge of 80, a room
  // of 160 admits it and leaves 80, while 159 marks the list cut.
  if (2 * charge_of(member) > room_) {
    list.cut = true;
    return false;
  }
  auto key = casemapping.fold(member.nickname);
  // The position recorded is the one push_back fills below. key is copied here, so it can still be
  // moved into respelled.
  const auto [at, fresh] = list.at.try_emplace(key, list.members.size());
  if (!fresh) {
    // The first entry keeps its data and position; a different spelling is stored beside it, as
    // when Bob is followed by BOB, and take hands over both.
    if (list.members[at->second].nickname != member.nickname && charge(member.nickname) <= room_) {
      room_ -= charge(member.nickname);
      bytes_ += charge(member.nickname);
      list.respelled.insert_or_assign(std::move(key), std::move(member.nickname));
    }
    return false;
  }
  room_ -= charge_of(member);
  bytes_ += charge_of(member);
  list.members.push_back(std::move(member));
  return true;
}

void PendingNames::mark_cut(const std::string& channel) {
  if (const auto it = lists_.find(channel); it != lists_.end()) it->second.cut = true;
}

std::optional<PendingNames::Taken> PendingNames::take(const std::string& channel) {
  const auto it = lists_.find(channel);
  if (it == lists_.end()) return std::nullopt;
  Taken taken{std::move(it->second.members), std::move(it->second.respelled), it->second.cut};
  // Cleared so that erase does not give the same charges back again; what it still returns is the
  // charge for opening the list.
  it->second.members.clear();
  it->second.respelled.clear();
  for (const auto& m : taken.members)
    if (!m.nickname.empty()) give_back(bytes_, charge_of(m));
  for (const auto& [key, spelling] : taken.respelled) give_back(bytes_, charge(spelling));
  erase(channel);
  std::erase_if(taken.members, [](const Member& m) { return m.nickname.empty(); });
  return taken;
}

std::vector<Member> PendingNames::members(const std::string& channel) const {
  std::vector<Member> out;
  if (const auto it = lists_.find(channel); it != lists_.end())
    for (const auto& m : it->second.members)
      if (!m.nickname.empty()) out.push_back(m);
  return out;
}

void PendingNames::erase(const std::string& channel) {
  const auto it = lists_.find(channel);
  if (it == lists_.end()) return;
  for (const auto& m : it->second.members)
    if (!m.nickname.empty()) give_back(bytes_, charge_of(m));
  for (const auto& [key, spelling] : it->second.respelled) give_back(bytes_, charge(spelling));
  give_back(bytes_, open_charge(channel));
  lists_.erase(it);
}

// Without this, a later member under the same key would be handed over with the spelling of the
// one that left.
void PendingNames::forget_spelling(List& list, const std::string& nick_key) {
  if (list.respelled.empty()) return;
  if (const auto it = list.respelled.find(nick_key); it != list.respelled.end()) {
    give_back(bytes_, charge(it->second));
    list.respelled.erase(it);
  }
}

// The caller must take the key out of list.at first: compact may run here, and a key left behind
// would be ranked among the remaining members and shift their positions. The charge is read before
// the slot is blanked, as it depends on the contents.
void PendingNames::drop_at(List& list, std::size_t position) {
  auto& m = list.members[position];
  give_back(bytes_, charge_of(m));
  m = Member{};
  ++list.removed;
  compact(list);
}

// Once more than half the entries are removed ones, the list is rebuilt without them, so the
// removals cost constant time on average and a list never grows beyond twice its members; the
// list and its index give back the room they no longer need (a list that grew long and lost its
// members would hold it uncharged).
void PendingNames::compact(List& list) {
  // With 16 removed out of 32 the list is rebuilt; with 16 out of 33, or with 15 removed, it is
  // left alone.
  if (list.removed < 16 || list.removed * 2 < list.members.size()) return;
  std::erase_if(list.members, [](const Member& m) { return m.nickname.empty(); });
  list.members.shrink_to_fit();
  list.at.rehash(0);
  list.removed = 0;
  std::vector<std::pair<std::string, std::size_t>> keys;
  for (auto& [key, position] : list.at) keys.emplace_back(key, position);
  // Positions keep their order, so each new position is the rank of the old one.
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  // Positions 0, 3 and 5 become 0, 1 and 2, matching the vector now that the blanks are gone. This
  // needs exactly one key for each remaining member.
  for (std::size_t i = 0; i < keys.size(); ++i) list.at[keys[i].first] = i;
}

void PendingNames::remove(const std::string& channel, const std::string& nick_key) {
  const auto it = lists_.find(channel);
  if (it == lists_.end()) return;
  auto& list = it->second;
  const auto at = list.at.find(nick_key);
  if (at == list.at.end()) return;
  const auto position = at->second;
  list.at.erase(at);
  forget_spelling(list, nick_key);
  drop_at(list, position);
}

void PendingNames::remove_everywhere(const std::string& nick_key) {
  for (auto& [channel, list] : lists_) {
    const auto at = list.at.find(nick_key);
    if (at == list.at.end()) continue;
    const auto position = at->second;
    list.at.erase(at);
    forget_spelling(list, nick_key);
    drop_at(list, position);
  }
}

// Moves the member to its new key in each open list that has it. If only the spelling changes, as
// from Bob to BOB, the index stays as it is. If another member already holds the new key, that one
// stays and the renamed one is dropped without marking the list cut; one whose growth is refused
// is dropped and does mark it.
void PendingNames::rename(const std::string& nick_key, std::string_view new_nickname, const Casemapping& casemapping) {
  const auto new_key = casemapping.fold(new_nickname);
  for (auto& [channel, list] : lists_) {
    const auto at = list.at.find(nick_key);
    if (at == list.at.end()) continue;
    const auto position = at->second;
    forget_spelling(list, nick_key);
    const auto rename = [&](Member& m) { m.nickname = std::string(new_nickname); };
    if (new_key == nick_key) {
      if (!recharge(list.members[position], rename)) {
        list.at.erase(at);
        drop_at(list, position);
        list.cut = true;
      }
      continue;
    }
    list.at.erase(at);
    // A member that would meet another, or outgrow the room, is left out.
    if (list.at.contains(new_key)) {
      drop_at(list, position);
      continue;
    }
    if (!recharge(list.members[position], rename)) {
      drop_at(list, position);
      list.cut = true;
      continue;
    }
    list.at.emplace(new_key, position);
  }
}

void PendingNames::set_mode(const std::string& channel, const std::string& nick_key, char32_t mode, bool granted) {
  const auto it = lists_.find(channel);
  if (it == lists_.end()) return;
  const auto at = it->second.at.find(nick_key);
  if (at == it->second.at.end()) return;
  (void)recharge(it->second.members[at->second], [&](Member& m) {
    // Erasing first keeps the mode from appearing twice: granting o to ov gives vo, and revoking
    // it gives v. If the growth is refused, the modes stay as they were.
    erase_char(m.modes, mode);
    if (granted) utf8::append(m.modes, mode);
  });
}

// All updates of one event merged per folded nickname (later present fields win). Each is
// looked up in every open list, unless the lists together hold fewer members than that takes
// lookups: then the members are walked once.
void PendingNames::update(const std::vector<MemberUpdate>& updates, const Casemapping& casemapping) {
  if (lists_.empty()) return;
  std::unordered_map<std::string, MemberUpdate> merged;
  merged.reserve(updates.size());
  for (const auto& u : updates) apply_onto(merged[casemapping.fold(u.nickname)], u);
  const auto apply = [&](Member& m, const MemberUpdate& u) { (void)recharge(m, [&](Member& c) { apply_update(c, u); }); };
  std::size_t members = 0;
  for (const auto& [channel, list] : lists_) members += list.at.size();
  // Three nicknames in four lists take 12 lookups: with 12 or more members listed the lookups are
  // made, with 11 the members are walked.
  if (merged.size() * lists_.size() <= members) {
    for (auto& [channel, list] : lists_)
      for (const auto& [key, u] : merged)
        if (const auto at = list.at.find(key); at != list.at.end()) apply(list.members[at->second], u);
    return;
  }
  for (auto& [channel, list] : lists_)
    for (const auto& [key, position] : list.at)
      if (const auto u = merged.find(key); u != merged.end()) apply(list.members[position], u->second);
}

bool PendingNames::holds(const std::string& channel, const std::string& nick_key) const {
  const auto it = lists_.find(channel);
  return it != lists_.end() && it->second.at.contains(nick_key);
}

void PendingNames::refold(const Casemapping& casemapping) {
  for (auto& [channel, list] : lists_) {
    for (const auto& [key, spelling] : list.respelled) give_back(bytes_, charge(spelling));
    // Spellings are filed under keys of the old mapping, so they go together with the old index.
    list.respelled.clear();
    list.at.clear();
    for (std::size_t i = 0; i < list.members.size(); ++i) {
      auto& m = list.members[i];
      if (m.nickname.empty()) continue;
      // Two members that fold equal under the new mapping: the first stays.
      if (!list.at.try_emplace(casemapping.fold(m.nickname), i).second) {
        // Under ascii a[ and a{ are two members, under rfc1459 they are equal, so the one at the
        // later position is blanked.
        give_back(bytes_, charge_of(m));
        m = Member{};
        ++list.removed;
      }
    }
    // Left until the loop has ended, because it shifts the positions that the loop is still
    // recording.
    compact(list);
  }
}

}  // namespace kivo_core::irc
