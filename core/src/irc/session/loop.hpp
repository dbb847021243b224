#pragma once
// The body of the session task: the connect phase, then the select loop over the server's
// lines, the outbound queue, the keep-alive, probes, paced requests and the 001 deadline.

#include "base/result.hpp"
#include "credentials/server_password.hpp"
#include "general/shared_general.hpp"
#include "irc/protocol/event.hpp"
#include "irc/session/session_config.hpp"
#include "irc/session/session_error.hpp"
#include "irc/session/session_limits.hpp"
#include "runtime/channel.hpp"
#include "runtime/notifier.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace boost::asio {
class thread_pool;
}

namespace kivo_core {
class IgnoreList;
class ChannelList;
}  // namespace kivo_core

namespace kivo_core::runtime {
struct Lookup;
}

namespace kivo_core::irc {

struct SessionState;
class LineFeed;

// Everything a session task is started with.
struct SessionInputs {
  ConnectionConfig config;
  std::optional<ServerPassword> password;
  std::optional<SaslAuth> sasl;
  runtime::Receiver<Outbound> outbound;
  runtime::Sender<Event> events;
  std::shared_ptr<IgnoreList> ignores;
  std::shared_ptr<ChannelList> channel_list;
  SharedGeneral settings;
  std::shared_ptr<runtime::Notifier> probe;
  std::shared_ptr<StsCell> sts_cell;
  boost::asio::thread_pool* blocking = nullptr;
  SessionLimits limits;
  std::shared_ptr<const runtime::Lookup> lookup;  // name lookups; none: the system resolver
};

// Ends normally when the outbound queue has closed, otherwise with the error that ended it.
[[nodiscard]] boost::asio::awaitable<Result<void, SessionError>> run(SessionInputs& inputs);

// From the hand-over on (also the seam where tests start a loop with a state of their own):
// sets the loop's clocks from `now` (paced requests at once, WHO refresh, keep-alive, 001
// deadline), then runs the select loop over a registered or registering link until it ends.
void start_clocks(SessionState& state, std::chrono::steady_clock::time_point now);
// The periodic WHO: every joined channel of at most 500 known members without a WHO queued
// gets one at the end of the paced requests, and its reply is kept quiet.
void refresh_who(SessionState& state, std::chrono::steady_clock::time_point now);
[[nodiscard]] boost::asio::awaitable<Result<void, SessionError>> drive(SessionState& state, LineFeed& lines,
                                                                       runtime::Receiver<Outbound>& outbound,
                                                                       runtime::Notifier& probe);

}  // namespace kivo_core::irc
