/*
 * Keeps a reverse map from a coarsely folded nickname to the channel tables that hold it, with
 * running totals of charges and pairs. reset fills it by feeding the whole member index through
 * add; after that, add and remove must mirror each change to the tables. holding then finds the
 * candidate tables with one lookup, and recount sums the charges afresh for comparison with
 * bytes_.
 */
#include "irc/session/member_channels.hpp"

#include "casemapping.hpp"
#include "irc/session/held_bytes.hpp"

#include <algorithm>

namespace kivo_core::irc {

std::size_t MemberChannels::charge(const std::string& nick_key) { return irc::charge(nick_key) + sizeof(Holders); }

std::string MemberChannels::coarse(const std::string& nick_key) {
  return Casemapping(Casemapping::rfc1459).fold(nick_key);
}

void MemberChannels::reset(MemberIndex& index) {
  by_nick_.clear();
  bytes_ = 0;
  pairs_ = 0;
  ready_ = true;
  for (auto& [channel_key, members] : index)
    for (const auto& member : members) add(member.first, members);
}

void MemberChannels::add(const std::string& nick_key, ChannelMembers& channel) {
  auto& holders = by_nick_[coarse(nick_key)];
  ++pairs_;
  // Names the session keeps apart can share one rfc1459 form: under ascii, a[ and a{ are two
  // members, yet both land here, so the count becomes 2 and pairs_ rises twice while the charge is
  // taken once.
  for (auto& holder : holders)
    if (holder.channel == &channel) {
      ++holder.count;
      return;
    }
  holders.push_back(Holder{&channel, 1});
  bytes_ += charge(nick_key);
}

void MemberChannels::remove(const std::string& nick_key, const ChannelMembers& channel) {
  const auto it = by_nick_.find(coarse(nick_key));
  if (it == by_nick_.end()) return;
  auto& holders = it->second;
  const auto holder =
      std::find_if(holders.begin(), holders.end(), [&](const Holder& h) { return h.channel == &channel; });
  if (holder == holders.end()) return;
  --pairs_;
  if (--holder->count != 0) return;
  give_back(bytes_, charge(nick_key));
  holders.erase(holder);
  if (holders.empty()) by_nick_.erase(it);
}

std::vector<ChannelMembers*> MemberChannels::holding(const std::string& nick_key) const {
  std::vector<ChannelMembers*> channels;
  if (const auto it = by_nick_.find(coarse(nick_key)); it != by_nick_.end())
    for (const auto& holder : it->second) channels.push_back(holder.channel);
  return channels;
}

void MemberChannels::remove_channel(const ChannelMembers& channel) {
  for (const auto& member : channel) remove(member.first, channel);
}

void MemberChannels::replace_channel(ChannelMembers& kept, const ChannelMembers& gone) {
  // This reads the members of kept, so it must run before that table takes over those of gone. The
  // holders of gone are then only repointed, which leaves their counts and charges as they were.
  remove_channel(kept);
  for (const auto& member : gone) {
    const auto it = by_nick_.find(coarse(member.first));
    if (it == by_nick_.end()) continue;
    for (auto& holder : it->second)
      if (holder.channel == &gone) holder.channel = &kept;
  }
}

bool MemberChannels::contains(const std::string& nick_key, const ChannelMembers& channel) const {
  const auto it = by_nick_.find(coarse(nick_key));
  return it != by_nick_.end() && std::any_of(it->second.begin(), it->second.end(),
                                             [&](const Holder& h) { return h.channel == &channel && h.count > 0; });
}

std::size_t MemberChannels::recount() const {
  std::size_t total = 0;
  for (const auto& [nick_key, holders] : by_nick_) total += holders.size() * charge(nick_key);
  return total;
}

}  // namespace kivo_core::irc
