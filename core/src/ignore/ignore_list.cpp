/*
 * Guards one list that copies of the handle share: matching walks the entries under the read lock
 * and stops at the first hit, while set installs a complete new list under the write lock.
 */
#include "ignore/ignore_list.hpp"

#include "base/shared_guarded.hpp"

#include <utility>

namespace kivo_core {

namespace {
constexpr std::string_view poisoned = "ignore list lock poisoned";
}

IgnoreList::IgnoreList() : entries_(std::make_shared<SharedGuarded<std::vector<Ignore>>>()) {}

void IgnoreList::set(std::vector<Ignore> entries) {
  {
    auto guard = entries_->write_or_fatal(poisoned);
    // Swapping exchanges only the vectors' buffers, so the lock is held briefly however long the
    // lists are, and the old entries end up in the parameter.
    guard->swap(entries);
  }
  // The previous entries are freed here, after the lock is released.
}

bool IgnoreList::matches(std::string_view nick, std::string_view channel, Casemapping mapping) const {
  auto guard = entries_->read_or_fatal(poisoned);
  for (const Ignore& entry : *guard)
    if (entry.matches(nick, channel, mapping)) return true;
  return false;
}

void IgnoreList::poison_for_test() { entries_->poison_for_test(); }

}  // namespace kivo_core
