#pragma once
// What the live connections tell the mention and monitor feeds.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kivo_core::servers {

// Server id -> the nickname in use on its live connection; servers without one are absent.
using LiveNicknames = std::map<std::int64_t, std::string>;
// Server id -> the channels its live connection has joined, as it shows them (not folded).
using JoinedChannels = std::map<std::int64_t, std::vector<std::string>>;

}  // namespace kivo_core::servers
