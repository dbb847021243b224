#pragma once
// One stored ignore entry: a nickname, on every channel of a server or on one channel.

#include <iosfwd>
#include <string>

namespace kivo_core::servers {

// Both texts as the user entered them; an empty channel means every channel of the server.
struct IgnoreEntry {
  std::string nick;
  std::string channel;
  friend bool operator==(const IgnoreEntry&, const IgnoreEntry&) = default;
};

std::ostream& operator<<(std::ostream& os, const IgnoreEntry& entry);

}  // namespace kivo_core::servers
