#pragma once
// The member index read the other way: which channels hold a member, so that a QUIT or a rename
// touches only that member's channels, however many channels are joined.
//
// It is keyed by the nickname folded with rfc1459, the mapping that makes the most names equal:
// two names equal under any mapping are equal under it, and a name folded with any mapping folds
// to the same text under it. So a change of the session's mapping leaves this index as it is, and
// the channels it names for a nickname are the ones that may hold it under the mapping in use
// (the caller looks each one up). It points at the channels' member tables, which stay where they
// are while the member index is re-keyed (its nodes move whole).

#include "irc/session/channel_modes.hpp"

#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kivo_core::irc {

class MemberChannels {
 public:
  // The charge of one (folded nickname, channel) entry (see held_bytes.hpp).
  [[nodiscard]] static std::size_t charge(const std::string& nick_key);

  // Made from `index` the first time it is asked for, then kept in step by whoever changes the
  // index; `reset` makes it again from `index`.
  void ensure(MemberIndex& index) {
    if (!ready_) reset(index);
  }
  void reset(MemberIndex& index);
  [[nodiscard]] bool ready() const { return ready_; }

  // A member (its nickname folded with any mapping) entered or left the channel's table.
  void add(const std::string& nick_key, ChannelMembers& channel);
  void remove(const std::string& nick_key, const ChannelMembers& channel);
  // The channels that may hold the member: each holds a member whose nickname is equal to it
  // under rfc1459.
  [[nodiscard]] std::vector<ChannelMembers*> holding(const std::string& nick_key) const;
  // Takes out every entry of a channel.
  void remove_channel(const ChannelMembers& channel);
  // While the member index is re-keyed: two channels met on one key, and `kept` takes the
  // members of `gone` in place of its own.
  void replace_channel(ChannelMembers& kept, const ChannelMembers& gone);

  [[nodiscard]] std::size_t bytes() const { return bytes_; }
  // The (member, channel) pairs counted.
  [[nodiscard]] std::size_t size() const { return pairs_; }
  [[nodiscard]] bool contains(const std::string& nick_key, const ChannelMembers& channel) const;
  // The charges counted again from the entries (the running total must agree).
  [[nodiscard]] std::size_t recount() const;

 private:
  // A channel holding `count` members of one rfc1459 form.
  struct Holder {
    ChannelMembers* channel;
    std::uint32_t count;
  };
  using Holders = boost::container::small_vector<Holder, 1>;
  [[nodiscard]] static std::string coarse(const std::string& nick_key);

  // Open addressing: a names list of a hundred thousand members adds as many entries at once.
  // One table for the session, so its spare slots never exceed those of its largest size.
  boost::unordered_flat_map<std::string, Holders> by_nick_;
  std::size_t bytes_ = 0;
  std::size_t pairs_ = 0;
  bool ready_ = false;
};

}  // namespace kivo_core::irc
