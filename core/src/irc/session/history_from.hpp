#pragma once
// The history cursor a session is given: per conversation, from where to fetch chat history.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace kivo_core::irc {

// The resume point of one conversation: the time of its newest stored message, if any.
struct HistoryFrom {
  std::optional<std::int64_t> after_ms;
  friend bool operator==(const HistoryFrom&, const HistoryFrom&) = default;
};

// The history cursor of one target; none when no history is to be requested for it. Called on
// the blocking-work pool, so it must be thread-safe.
using HistoryCallback = std::function<std::optional<HistoryFrom>(std::string_view target)>;

}  // namespace kivo_core::irc
