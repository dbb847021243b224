/*
 * Holds channel keys in two lists, and the channels whose last mode report had a key in a third. A
 * key sent with a JOIN waits in pending_ until joined() moves it to confirmed_, the list key()
 * reads; modes() can also write confirmed_ directly. Entries that fold equal are removed before
 * one is added, so under an unchanged case mapping a list holds a channel once.
 */
#include "connection/channel_keys.hpp"

#include <algorithm>
#include <utility>

namespace kivo_core::connection {

void ChannelKeys::remove(std::vector<Pair>& pairs, std::string_view channel, Casemapping mapping) {
  // After a change of case mapping two stored names may fold equal: both go. An erased key's
  // buffer erases itself.
  std::erase_if(pairs, [&](const Pair& p) { return mapping.equal(p.channel, channel); });
}

// The pointer is good only until the list next changes; key() clones from it at once.
const ChannelKeys::Pair* ChannelKeys::find(const std::vector<Pair>& pairs, std::string_view channel) const {
  for (const auto& p : pairs)
    if (mapping_.equal(p.channel, channel)) return &p;
  return nullptr;
}

void ChannelKeys::request(std::string_view channel, SecretBuffer key) {
  remove(pending_, channel, mapping_);
  pending_.push_back(Pair{std::string(channel), std::move(key)});
}

void ChannelKeys::drop_pending(std::string_view channel) { remove(pending_, channel, mapping_); }

void ChannelKeys::drop_all_pending() { pending_.clear(); }

void ChannelKeys::joined(std::string_view channel) {
  const auto it =
      std::find_if(pending_.begin(), pending_.end(), [&](const Pair& p) { return mapping_.equal(p.channel, channel); });
  // A join without a pending entry leaves the confirmed key as it is.
  if (it == pending_.end()) return;
  Pair pair = std::move(*it);
  pending_.erase(it);
  remove(confirmed_, channel, mapping_);
  if (!pair.key.empty()) confirmed_.push_back(std::move(pair));
}

// A pending key stays, as does the key-mode mark.
void ChannelKeys::forget(std::string_view channel) { remove(confirmed_, channel, mapping_); }

void ChannelKeys::left(std::string_view channel) {
  remove(pending_, channel, mapping_);
  remove(confirmed_, channel, mapping_);
  std::erase_if(key_mode_, [&](const std::string& name) { return mapping_.equal(name, channel); });
}

void ChannelKeys::modes(std::string_view channel, std::optional<std::string_view> key_argument) {
  const auto erased =
      std::erase_if(key_mode_, [&](const std::string& name) { return mapping_.equal(name, channel); });
  // Only a channel marked by an earlier report loses its key here: after "k" with "x", a report
  // without "k" drops "x", but a key learnt from a JOIN survives a first report without "k".
  const bool seen = erased != 0;
  if (key_argument) {
    // Marked even when the key is hidden, so that a later report without "k" still removes the
    // confirmed key.
    key_mode_.emplace_back(channel);
    if (!key_argument->empty() && *key_argument != "*") {
      remove(confirmed_, channel, mapping_);
      confirmed_.push_back(Pair{std::string(channel), SecretBuffer(*key_argument)});
    }
  } else if (seen) {
    remove(confirmed_, channel, mapping_);
  }
}

SecretBuffer ChannelKeys::key(std::string_view channel) const {
  if (const Pair* p = find(confirmed_, channel)) return p->key.clone();
  return {};
}

ChannelKeys::Position ChannelKeys::position(const std::vector<std::string>& names, std::string_view channel) const {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (mapping_.equal(names[i], channel)) return {true, i};
  return {false, names.size()};
}

// A channel confirmed again moves to the end.
std::vector<std::string> ChannelKeys::confirmed_channels() const {
  std::vector<std::string> out;
  for (const auto& p : confirmed_) out.push_back(p.channel);
  return out;
}

std::vector<std::string> ChannelKeys::pending_channels() const {
  std::vector<std::string> out;
  for (const auto& p : pending_) out.push_back(p.channel);
  return out;
}

}  // namespace kivo_core::connection
