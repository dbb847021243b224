#pragma once
// The keys a connection can join its channels with, so that a reconnection rejoins
// key-protected channels without asking again. Keys are learnt from a keyed JOIN the server
// confirmed and from the key mode "k" the server reports; they live in memory only, in
// self-erasing buffers. Names are compared folded with the server's case mapping; a stored
// name keeps the form it was stored in. Not thread-safe: the owner keeps it behind a lock.

#include "base/secret_buffer.hpp"
#include "casemapping.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_core::connection {

class ChannelKeys {
 public:
  // A JOIN with `key` (possibly empty) was sent for `channel`; replaces an earlier pending key.
  void request(std::string_view channel, SecretBuffer key);
  // The JOIN for `channel` failed or will not be answered.
  void drop_pending(std::string_view channel);
  // Every JOIN sent before a new registration is void.
  void drop_all_pending();
  // The server reports `channel` joined: a pending key, when there is one, becomes the
  // confirmed key (an empty one removes the confirmed key).
  void joined(std::string_view channel);
  // The server refused the confirmed key of `channel`.
  void forget(std::string_view channel);
  // The channel was left: its pending and confirmed keys and its key-mode mark go.
  void left(std::string_view channel);
  // A channel's complete mode report; `key_argument` is the argument of its mode "k", none when
  // "k" is not set. An empty argument or "*" (a hidden key) keeps the confirmed key.
  void modes(std::string_view channel, std::optional<std::string_view> key_argument);
  // A copy of the confirmed key, empty when there is none.
  [[nodiscard]] SecretBuffer key(std::string_view channel) const;

  void set_casemapping(Casemapping mapping) { mapping_ = mapping; }
  [[nodiscard]] Casemapping casemapping() const { return mapping_; }

  struct Position {
    bool found = false;
    std::size_t index = 0;  // the list's length when not found
    friend bool operator==(const Position&, const Position&) = default;
  };
  // The first entry of `names` that folds equal to `channel`.
  [[nodiscard]] Position position(const std::vector<std::string>& names, std::string_view channel) const;

  // For tests: what is held, in order.
  [[nodiscard]] std::vector<std::string> confirmed_channels() const;
  [[nodiscard]] std::vector<std::string> pending_channels() const;
  [[nodiscard]] const std::vector<std::string>& key_mode_channels() const { return key_mode_; }

 private:
  struct Pair {
    std::string channel;
    SecretBuffer key;
  };
  static void remove(std::vector<Pair>& pairs, std::string_view channel, Casemapping mapping);
  [[nodiscard]] const Pair* find(const std::vector<Pair>& pairs, std::string_view channel) const;

  std::vector<Pair> confirmed_;  // keys never empty
  std::vector<Pair> pending_;
  std::vector<std::string> key_mode_;
  Casemapping mapping_ = Casemapping::rfc1459;
};

}  // namespace kivo_core::connection
