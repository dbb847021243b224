/*
 * Hashes folded names into a power-of-two slot array with linear probing, and chains names that
 * fold equal through their entries. Adding a name either claims a slot or links behind the first
 * entry there; a lookup gives that first entry, from which the chain is walked. Hashing writes one
 * scratch string even in const calls, so lookups on one index must not run concurrently.
 */
#include "journal/folded_index.hpp"

#include <bit>
#include <functional>

namespace kivo_core::journal {

// Expected 3 gives 8 slots, expected 0 gives 2; a power of two lets slot_of wrap with a mask.
FoldedIndex::FoldedIndex(Casemapping casemapping, std::size_t expected)
    : casemapping_(casemapping), slots_(std::bit_ceil(expected * 2 + 2), 0) {
  entries_.reserve(expected);
}

std::size_t FoldedIndex::hash_of(std::string_view name) const {
  folded_.assign(name);
  casemapping_.fold_in_place(folded_);
  return std::hash<std::string_view>{}(folded_);
}

std::size_t FoldedIndex::slot_of(std::string_view name, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  // Ends because add keeps at least half the slots empty.
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t held = slots_[slot];
    if (held == 0) return slot;
    const Entry& entry = entries_[held - 1];
    if (entry.hash == hash && casemapping_.equal(entry.name, name)) return slot;
  }
}

void FoldedIndex::add(std::string_view name) {
  // Eight slots hold four entries; the fifth (10 > 8) doubles them.
  if ((entries_.size() + 1) * 2 > slots_.size()) {
    // Grow and place every first entry again; later entries hang off their first one.
    std::vector<std::uint32_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    for (const std::uint32_t held : old) {
      if (held == 0) continue;
      const std::size_t mask = slots_.size() - 1;
      // The stored hash saves folding again, and first entries all differ, so no names need
      // comparing.
      std::size_t slot = entries_[held - 1].hash & mask;
      while (slots_[slot] != 0) slot = (slot + 1) & mask;
      slots_[slot] = held;
    }
  }
  const std::size_t hash = hash_of(name);
  const std::size_t position = entries_.size();
  entries_.push_back(Entry{name, hash, none, position});
  const std::size_t slot = slot_of(name, hash);
  if (slots_[slot] == 0) {
    slots_[slot] = static_cast<std::uint32_t>(position + 1);
    return;
  }
  // last lets a duplicate be appended without walking the chain.
  Entry& first = entries_[slots_[slot] - 1];
  entries_[first.last].next = position;
  first.last = position;
}

std::size_t FoldedIndex::find(std::string_view name) const {
  const std::uint32_t held = slots_[slot_of(name, hash_of(name))];
  return held == 0 ? none : held - 1;
}

}  // namespace kivo_core::journal
