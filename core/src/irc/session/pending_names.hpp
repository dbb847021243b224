#pragma once
// The names lists still arriving (a names reply runs over many lines until its end), indexed by
// folded nickname so that a member event amends them in near-constant time, whatever their
// length. The lists keep their bytes for the session's budget.

#include "casemapping.hpp"
#include "irc/protocol/records.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kivo_core::irc {

class PendingNames {
 public:
  [[nodiscard]] bool empty() const { return lists_.empty(); }
  [[nodiscard]] std::size_t size() const { return lists_.size(); }
  [[nodiscard]] bool contains(const std::string& channel) const { return lists_.contains(channel); }
  // What the lists are charged, members and index together.
  [[nodiscard]] std::size_t bytes() const { return bytes_; }
  // The members of a channel's list held now.
  [[nodiscard]] std::size_t count(const std::string& channel) const;

  // The bytes the lists may still grow by: a change that would grow them further is not made
  // (a member that would be added or renamed beyond it is left out). No limit until set.
  void set_room(std::size_t room) { room_ = room; }

  // Opens the list of a folded channel name (nothing when it is open); false when it is not open
  // and max_pending_name_lists are.
  bool open(const std::string& channel);
  // What a list opened for the channel is charged before its first member.
  [[nodiscard]] static std::size_t open_charge(const std::string& channel);
  // Adds a member at the end of an open list unless a member folding equal is there already;
  // false when it was not added. A member left out for want of room marks the list cut.
  bool add(const std::string& channel, Member member, const Casemapping& casemapping);
  // Marks an open list as missing a member the server listed (see Taken::cut).
  void mark_cut(const std::string& channel);
  // A taken list: its members in order of arrival, and for a nickname the server listed again
  // (in another spelling of the same folded form) the spelling it used last.
  struct Taken {
    std::vector<Member> members;
    std::unordered_map<std::string, std::string> respelled;  // folded nickname -> last spelling
    bool cut = false;  // members were left out for want of room: the list is incomplete
  };
  // Takes a channel's list; nothing when none is open.
  [[nodiscard]] std::optional<Taken> take(const std::string& channel);
  // The members of a channel's list, in order of arrival.
  [[nodiscard]] std::vector<Member> members(const std::string& channel) const;
  void erase(const std::string& channel);

  // Member changes, each named by its folded nickname.
  void remove(const std::string& channel, const std::string& nick_key);
  void remove_everywhere(const std::string& nick_key);
  // Renames the member in every list; one already holding the new nickname loses the old entry.
  void rename(const std::string& nick_key, std::string_view new_nickname, const Casemapping& casemapping);
  void set_mode(const std::string& channel, const std::string& nick_key, char32_t mode, bool granted);
  void update(const std::vector<MemberUpdate>& updates, const Casemapping& casemapping);
  // Whether the list of a channel holds the member.
  [[nodiscard]] bool holds(const std::string& channel, const std::string& nick_key) const;
  // Folds every member again after the session's casemapping changed; channel keys stay.
  void refold(const Casemapping& casemapping);

  // Every open list's folded channel name.
  template <class F>
  void for_each_channel(F&& f) const {
    for (const auto& entry : lists_) f(entry.first);
  }

 private:
  struct List {
    std::vector<Member> members;                             // in order of arrival
    boost::unordered_flat_map<std::string, std::size_t> at;  // folded nickname -> position
    std::size_t removed = 0;                                 // entries left without a nickname
    std::unordered_map<std::string, std::string> respelled;
    bool cut = false;
  };
  void drop_at(List& list, std::size_t position);
  void forget_spelling(List& list, const std::string& nick_key);
  // Charges a member anew after `change` (which answers false to leave it as it is); false when
  // the growth does not fit the room, and then the member stays as it was.
  template <class Change>
  bool recharge(Member& m, Change&& change);
  void compact(List& list);
  static std::size_t charge_of(const Member& m);
  // What each open list is charged beside its name and its members: its record, and its index's
  // smallest table (two groups of fifteen slots and their tags), which it holds from its first
  // member on.
  static constexpr std::size_t list_share = sizeof(List) + 30 * sizeof(decltype(List::at)::value_type) + 32;

  std::unordered_map<std::string, List> lists_;
  std::size_t bytes_ = 0;
  std::size_t room_ = static_cast<std::size_t>(-1);
};

}  // namespace kivo_core::irc
