#pragma once
// Re-keying a node-based table in place of its nodes, for a change of case mapping.

#include <cstddef>
#include <utility>

namespace kivo_core::irc {

// Re-keys an unordered map by `key_of(old key, value)`; on a clash the entry re-keyed last stays, after
// `on_clash(key, kept value, value re-keyed last)`. The entries' nodes move whole: each value
// stays where it is.
template <class Map, class KeyOf, class OnClash>
void rekey_nodes(Map& map, KeyOf&& key_of, OnClash&& on_clash) {
  // The walk below follows the entries in list order, one dependent load after another, and with
  // entries spread over memory each load waits in full. Visiting them bucket by bucket first lets
  // the loads of many buckets overlap, and the walk then finds its entries in the cache.
  for (std::size_t b = 0; b < map.bucket_count(); ++b) {
    if (const auto it = map.begin(b); it != map.end(b)) {
      const auto* entry = reinterpret_cast<const char*>(&*it);
      __builtin_prefetch(entry);
      __builtin_prefetch(entry + sizeof(*it));
    }
  }
  Map next;
  next.reserve(map.size());
  while (!map.empty()) {
    auto node = map.extract(map.begin());
    node.key() = key_of(node.key(), node.mapped());
    auto placed = next.insert(std::move(node));
    if (!placed.inserted) {
      on_clash(placed.position->first, placed.position->second, placed.node.mapped());
      placed.position->second = std::move(placed.node.mapped());
    }
  }
  map = std::move(next);
}

}  // namespace kivo_core::irc
