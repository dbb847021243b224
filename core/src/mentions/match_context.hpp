#pragma once
// Where a mention or monitor rule is evaluated: the server, the channel, the sender and the
// user's own nickname, compared under the server's case mapping.

#include "casemapping.hpp"

#include <string_view>

namespace kivo_core::mentions {

// Built by the caller for one evaluation; the views must outlive it.
struct MatchContext {
  std::string_view server_name;   // the saved server's name, compared byte for byte
  std::string_view channel;       // the conversation name
  std::string_view user;          // the sender's nickname; empty for the monitor rules
  std::string_view own_nickname;  // the user's nickname on that server; may be empty
  Casemapping casemapping;        // folds channel and user names
};

}  // namespace kivo_core::mentions
