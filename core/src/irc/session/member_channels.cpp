#include "irc/session/member_channels.hpp"

#include "irc/session/held_bytes.hpp"

namespace kivo_core::irc {

std::size_t MemberChannels::charge(const std::string& nick_key, const std::string& channel_key) {
  return irc::charge(nick_key, channel_key) + sizeof(std::pair<std::string, std::string>);
}

void MemberChannels::reset(const MemberIndex& index) {
  entries_.clear();
  bytes_ = 0;
  ready_ = true;
  for (const auto& [channel_key, members] : index)
    for (const auto& member : members) add(member.first, channel_key);
}

void MemberChannels::add(const std::string& nick_key, const std::string& channel_key) {
  if (entries_.emplace(nick_key, channel_key).second) bytes_ += charge(nick_key, channel_key);
}

void MemberChannels::remove(const std::string& nick_key, const std::string& channel_key) {
  if (entries_.erase({nick_key, channel_key}) != 0) give_back(bytes_, charge(nick_key, channel_key));
}

std::vector<std::string> MemberChannels::take(const std::string& nick_key) {
  std::vector<std::string> channels;
  auto it = entries_.lower_bound({nick_key, std::string()});
  while (it != entries_.end() && it->first == nick_key) {
    give_back(bytes_, charge(it->first, it->second));
    channels.push_back(std::move(entries_.extract(it++).value().second));
  }
  return channels;
}

void MemberChannels::remove_channel(const std::string& channel_key,
                                    const std::unordered_map<std::string, std::string>& members) {
  for (const auto& member : members) remove(member.first, channel_key);
}

std::size_t MemberChannels::recount() const {
  std::size_t total = 0;
  for (const auto& [nick_key, channel_key] : entries_) total += charge(nick_key, channel_key);
  return total;
}

}  // namespace kivo_core::irc
