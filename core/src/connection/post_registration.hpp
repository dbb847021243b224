#pragma once
// What a connection does after each successful registration, in its own task: the one-time
// notices, the NickServ identification, the rejoins with their keys and the server's
// on-connect commands. Failures show only as status lines "On connect: ..." in the server
// console; the task stops once its session has closed.

#include "base/result.hpp"
#include "base/secret_buffer.hpp"
#include "connection/sleep.hpp"
#include "credentials/server_password.hpp"
#include "irc/protocol/event.hpp"
#include "irc/session/session.hpp"
#include "lib/awaitable_fwd.hpp"
#include "runtime/channel.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_core::connection {

// The NickServ identification of a connection: the account, its password, and whether to
// regain the nickname first.
struct Identify {
  std::string account;
  ServerPassword password;
  bool regain = false;

  [[nodiscard]] Identify clone() const { return Identify{account, password.clone(), regain}; }
};

// One channel to rejoin, with its key (empty for none).
struct RejoinPair {
  std::string channel;
  SecretBuffer key;
};

// Everything one set-up task owns.
struct SetupWork {
  irc::Session session;
  std::vector<RejoinPair> rejoin;
  std::vector<std::string> on_connect;
  runtime::Sender<irc::Event> status;
  std::optional<Identify> identify;
  std::vector<std::string> notices;
};

// The status line "On connect: {text}" in the server console; false when the recorder is gone.
lib::Awaitable<bool> report_status(runtime::Sender<irc::Event>& status, std::string_view text);

// Runs the on-connect commands in order, each reported when it fails; stops when the session
// closes or a status line cannot be delivered. `sleep` serves the delay commands.
lib::Awaitable<void> run_commands(irc::Session& session, const std::vector<std::string>& commands,
                                  runtime::Sender<irc::Event>& status, const Sleep& sleep);

// The whole set-up, once: notices, identification, rejoins, on-connect commands.
lib::Awaitable<void> post_registration(SetupWork work, Sleep sleep);

}  // namespace kivo_core::connection
