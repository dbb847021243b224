#pragma once
// What a server's LIST answer holds, and the snapshot of the cache that the page receives.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_core {

struct ChannelEntry {
  std::string channel;  // exactly as the server sent it
  std::uint32_t users = 0;
  std::string topic;    // as sent, formatting codes included

  friend bool operator==(const ChannelEntry&, const ChannelEntry&) = default;
};

enum class ChannelListStatus : std::uint8_t { idle, requested, receiving, updated };

// "idle", "requested", "receiving", "updated"
[[nodiscard]] std::string_view to_string(ChannelListStatus status);

struct ChannelListInfo {
  ChannelListStatus status = ChannelListStatus::idle;
  std::uint64_t total = 0;  // every cached entry, not only the results
  bool supportsList = false;
  bool connected = true;
  bool stalled = false;
  std::optional<std::uint64_t> updatedSecondsAgo;  // only while updated
  std::vector<ChannelEntry> entries;               // the search results, at most 150

  friend bool operator==(const ChannelListInfo&, const ChannelListInfo&) = default;
};

// {"channel":...,"users":...,"topic":...}
[[nodiscard]] std::string to_json(const ChannelEntry& entry);
// {"status":...,"total":...,"supportsList":...,"connected":...,"stalled":...,
//  "updatedSecondsAgo":number or null,"entries":[...]}
[[nodiscard]] std::string to_json(const ChannelListInfo& info);

}  // namespace kivo_core
