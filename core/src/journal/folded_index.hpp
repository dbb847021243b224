#pragma once
// A lookup table from names, compared folded under one case mapping, to the positions at which
// they were added: built once for a large list, it turns a walk of the list per name into one
// probe. Open addressing over one flat array; nothing is allocated per name. The names are
// viewed, not copied: they must outlive the index.

#include "casemapping.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_core::journal {

class FoldedIndex {
 public:
  static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

  FoldedIndex(Casemapping casemapping, std::size_t expected);

  // Adds the next position (0, 1, 2 ...) under `name`.
  void add(std::string_view name);

  // The first position whose name folds equal to `name`, or none.
  [[nodiscard]] std::size_t find(std::string_view name) const;
  // The next position with the same folded name, in the order added, or none.
  [[nodiscard]] std::size_t next(std::size_t position) const { return entries_[position].next; }

 private:
  struct Entry {
    std::string_view name;
    std::size_t hash;
    std::size_t next;  // same folded name, added later
    std::size_t last;  // on the first entry of a name: the latest one added
  };

  std::size_t hash_of(std::string_view name) const;
  // The slot holding `name`'s first entry, or the empty slot where it belongs.
  std::size_t slot_of(std::string_view name, std::size_t hash) const;

  Casemapping casemapping_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // 0: empty; otherwise the first entry's position + 1
  mutable std::string folded_;        // scratch for hashing
};

}  // namespace kivo_core::journal
