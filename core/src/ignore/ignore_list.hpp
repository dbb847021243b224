#pragma once
// The live ignore list of one session, consulted for every incoming message and typing
// notification. Copies of the handle share the list.

#include "casemapping.hpp"
#include "ignore/ignore.hpp"

#include <memory>
#include <string_view>
#include <vector>

namespace kivo_core {

template <class T>
class SharedGuarded;

class IgnoreList {
 public:
  IgnoreList();  // empty: nothing is ignored

  // Replaces the whole list; the previous entries are discarded.
  void set(std::vector<Ignore> entries);
  // True when any entry matches, in list order.
  [[nodiscard]] bool matches(std::string_view nick, std::string_view channel, Casemapping mapping) const;

  // Test hook: behave as if a writer had failed half-way; the next set or matches ends the
  // process.
  void poison_for_test();

 private:
  std::shared_ptr<SharedGuarded<std::vector<Ignore>>> entries_;
};

}  // namespace kivo_core
