#pragma once
// The member index read the other way: which channels hold a member, so that a QUIT or a rename
// touches only that member's channels, however many channels are joined.

#include "irc/session/channel_modes.hpp"

#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kivo_core::irc {

class MemberChannels {
 public:
  // The charge of one (folded nickname, folded channel) entry (see held_bytes.hpp).
  [[nodiscard]] static std::size_t charge(const std::string& nick_key, const std::string& channel_key);

  // Made from `index` the first time it is asked for, then kept in step by whoever changes the
  // index; `reset` makes it again from `index` (after the keys changed form).
  void ensure(const MemberIndex& index) {
    if (!ready_) reset(index);
  }
  void reset(const MemberIndex& index);

  void add(const std::string& nick_key, const std::string& channel_key);
  void remove(const std::string& nick_key, const std::string& channel_key);
  // The folded channels holding the member, ascending; they are taken out.
  [[nodiscard]] std::vector<std::string> take(const std::string& nick_key);
  // Takes out every entry of a channel whose members are `members`.
  void remove_channel(const std::string& channel_key, const std::unordered_map<std::string, std::string>& members);

  [[nodiscard]] std::size_t bytes() const { return bytes_; }
  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] bool contains(const std::string& nick_key, const std::string& channel_key) const {
    return entries_.contains({nick_key, channel_key});
  }
  // The charges counted again from the entries (the running total must agree).
  [[nodiscard]] std::size_t recount() const;

 private:
  std::set<std::pair<std::string, std::string>> entries_;
  std::size_t bytes_ = 0;
  bool ready_ = false;
};

}  // namespace kivo_core::irc
