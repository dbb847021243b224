#pragma once
// A saved server's on-connect commands, written like typed slash commands, turned one at a time
// into what the connection does after registering. Pure: sends nothing, keeps nothing.

#include "base/result.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <variant>

namespace kivo_core::on_connect {

// A complete IRC line without its line end, for the session's raw sending.
struct Raw {
  std::string line;
  friend bool operator==(const Raw&, const Raw&) = default;
};
// A mode string beginning with "+" or "-", for the session's own-mode setting.
struct OwnModes {
  std::string modes;
  friend bool operator==(const OwnModes&, const OwnModes&) = default;
};
// A pause before the next entry: 1 to 60 seconds.
struct Delay {
  std::chrono::seconds duration;
  friend bool operator==(const Delay&, const Delay&) = default;
};

using OnConnectAction = std::variant<Raw, OwnModes, Delay>;

// One entry to its action, or the sentence that tells the user why it cannot run.
[[nodiscard]] Result<OnConnectAction, TextError> parse(std::string_view entry);

}  // namespace kivo_core::on_connect
