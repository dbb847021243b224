#pragma once
// The paced WHO and MODE requests of a session, written one per interval. First in, first out,
// with one insertion in the middle: the WHO of an own JOIN goes before the first queued MODE.
// Indexed by folded channel name, so that every operation costs near constant time however
// many channels are queued: appending, inserting, taking the first, asking whether a channel
// has a WHO queued, and dropping every request of a channel the session left (dropped
// requests are skipped as they come to the front, and swept out once they outnumber the rest).

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_core {
class Casemapping;
}

namespace kivo_core::irc {

// One paced request: "WHO" or "MODE", and its channel.
struct PacedRequest {
  std::string_view kind;
  std::string argument;
  friend bool operator==(const PacedRequest&, const PacedRequest&) = default;
};

class PacedRequests {
 public:
  enum class Kind : unsigned char { who, mode };

  PacedRequests();
  ~PacedRequests();
  PacedRequests(PacedRequests&&) noexcept;
  PacedRequests& operator=(PacedRequests&&) noexcept;

  // `folded` is the channel name folded with the session's case mapping.
  void append(Kind kind, std::string argument, const std::string& folded);
  // A WHO ahead of every queued MODE (at the end of the WHO requests before the first MODE).
  void insert_who_before_modes(std::string argument, const std::string& folded);
  // True when a WHO comes before the first MODE (or, without one, when any WHO is queued).
  [[nodiscard]] bool who_ahead_of_modes();
  // Removes and answers the first request; the queue must not be empty.
  [[nodiscard]] PacedRequest pop_front();
  // Drops every request of the channel.
  void remove_channel(const std::string& folded);
  // True when a WHO of the channel is queued.
  [[nodiscard]] bool has_who(const std::string& folded) const;
  // Appends a WHO of the channel unless one is queued already (one lookup for both); true when
  // it was appended.
  bool append_who_once(std::string argument, const std::string& folded);
  // The requests still queued, in order.
  [[nodiscard]] std::vector<PacedRequest> entries() const;
  // After the case mapping changed: every request keyed by its name folded anew.
  void refold(const Casemapping& mapping);

  [[nodiscard]] std::size_t size() const noexcept { return live_; }
  // Requests stored, dropped ones not yet swept out included.
  [[nodiscard]] std::size_t held() const noexcept { return head_.size() + tail_.size(); }
  [[nodiscard]] bool empty() const noexcept { return live_ == 0; }

 private:
  struct Channel;
  struct Entry {
    Kind kind;
    std::string argument;
    std::shared_ptr<Channel> channel;  // dropped with the channel when it no longer counts
  };
  void take(const Entry& entry, bool from_head);
  void settle();
  void sweep();
  const std::shared_ptr<Channel>& channel_of(const std::string& folded);

  // `head` holds the WHO requests before the first MODE; `tail` starts with that MODE once
  // settled. Both may hold dropped requests.
  std::deque<Entry> head_;
  std::deque<Entry> tail_;
  // Open addressing: a periodic refresh looks up every joined channel in turn.
  boost::unordered_flat_map<std::string, std::shared_ptr<Channel>> channels_;
  std::size_t live_ = 0;
  std::size_t head_live_ = 0;
  std::size_t dropped_ = 0;
};

}  // namespace kivo_core::irc
