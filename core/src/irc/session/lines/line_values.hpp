#pragma once
// The values the per-line stage computes for every received line, shared by the handlers of
// that line.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kivo_core::irc {

struct LineValues {
  std::string_view sender_nick;  // nickname of a user prefix; empty otherwise
  std::string_view source;       // server name of a server prefix, else sender_nick
  std::string_view user;
  std::string_view host;
  std::optional<std::int64_t> line_time;  // ms since the Unix epoch
  std::optional<std::string_view> line_msgid;
  bool in_history = false;
  bool has_bot_tag = false;
  bool replayed = false;

  // When the line arrived: the monotonic clock (typing, CTCP windows) and the wall clock in ms
  // since the Unix epoch (replay by age, CTCP TIME and PING); tests set both.
  std::chrono::steady_clock::time_point now;
  std::int64_t now_ms = 0;
};

}  // namespace kivo_core::irc
