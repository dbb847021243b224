#pragma once
// Keeps one saved server, or one bouncer network, connected for as long as the user wants it.
//
// A connection starts a session through the setup it is given, passes the session's events on
// to its recorder queue, remembers the channels joined and their keys, starts the
// post-registration set-up after each registration, probes the link after a resume from
// suspend and, once a first registration has succeeded, replaces a lost session after a
// growing, randomised delay. It ends once, with one final "disconnected" event (unless the
// recorder has gone). All of that runs in one connection task; the handle only shares its
// session slot, stop signal, key memory and quitting flag, and every copy addresses the same
// connection. When the last copy is dropped the task stops as on disconnect().

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "base/secret_buffer.hpp"
#include "connection/channel_keys.hpp"
#include "connection/post_registration.hpp"
#include "connection/reconnect_policy.hpp"
#include "connection/sleep.hpp"
#include "connection/wake_check.hpp"
#include "irc/protocol/event.hpp"
#include "irc/session/session.hpp"
#include "lib/awaitable_fwd.hpp"
#include "runtime/channel.hpp"
#include "runtime/watch.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kivo_core::connection {

// What a new session of a connection is told of the sessions before it.
struct Earlier {
  // A session of this connection has registered: this attempt is a reconnection, for the
  // session's `registered_before`.
  bool registered = false;
  // The own nickname the connection showed last (none before the first "nicknameChanged"), for
  // the session's `previous_nickname`.
  std::optional<std::string> shown_nickname;
};

// Starts one new session (called once at the start and once per reconnection): its handle and
// the receiving side of its events, or the sentence why it could not start.
using Setup = std::function<Result<irc::Started, TextError>(const Earlier& earlier)>;

// The capacity of the queue from the connection to its recorder.
inline constexpr std::size_t recorder_queue_capacity = 256;

// What the connection is started with.
struct ConnectionOptions {
  ReconnectPolicy policy;
  std::vector<std::string> autojoin;
  std::vector<std::string> on_connect;
  std::optional<std::vector<std::string>> notices;  // shown after the first registration only
  std::optional<Identify> identify;
  std::shared_ptr<const WallClock> clock;  // none: the system clock
};

// Timing sources, replaced by tests so that nothing waits in real time.
struct ConnectionTiming {
  Sleep sleep;                    // empty: a steady timer (back-off and on-connect pauses)
  std::function<double()> jitter;  // empty: jitter()
  MonotonicClock monotonic;       // empty: the steady clock
  std::chrono::steady_clock::duration wake_interval = std::chrono::seconds(5);
};

class Connection {
 public:
  using Options = ConnectionOptions;
  using Timing = ConnectionTiming;
  using Started = std::pair<Connection, runtime::Receiver<irc::Event>>;

  // Calls setup once; its sentence comes back unchanged, and then nothing has been started.
  // Otherwise the connection task runs on `executor`, and the receiver of the recorder queue
  // is for the recorder.
  [[nodiscard]] static Result<Started, TextError> start_with_setup(const boost::asio::any_io_executor& executor,
                                                                   Setup setup, Options options, Timing timing = {});

  // The session of the current attempt (also while it registers); none between attempts, after
  // the end, or when the slot's lock is poisoned.
  [[nodiscard]] std::optional<irc::Session> session() const;

  // Asks the task to stop; never waits.
  void disconnect() const;

  // An orderly leave: "QUIT :{message}" (or "QUIT"), a short wait for the session to close,
  // then disconnect(). The loss that follows ends the connection with "Disconnected.".
  lib::Awaitable<void> quit(std::string message) const;

  // Joins a channel (an empty key for none) and keeps the key until the server confirms it.
  lib::Awaitable<Result<void, TextError>> join(std::string channel, SecretBuffer key) const;

  // Test hooks: behave as if a holder of that lock had failed half-way.
  void poison_session_slot_for_test() const { slot_->poison_for_test(); }
  void poison_key_memory_for_test() const { keys_->poison_for_test(); }
  // A copy of the key memory's confirmed keys, "channel=key": for tests.
  [[nodiscard]] std::vector<std::string> confirmed_keys_for_test() const;

 private:
  using SessionSlot = Guarded<std::optional<irc::Session>>;
  Connection(std::shared_ptr<SessionSlot> slot, runtime::WatchSender<bool> stop, std::shared_ptr<Guarded<ChannelKeys>> keys,
             std::shared_ptr<std::atomic<bool>> quitting)
      : slot_(std::move(slot)), stop_(std::move(stop)), keys_(std::move(keys)), quitting_(std::move(quitting)) {}

  static lib::Awaitable<void> quit_with(Connection self, std::string message);
  static lib::Awaitable<Result<void, TextError>> join_with(Connection self, std::string channel, SecretBuffer key);

  std::shared_ptr<SessionSlot> slot_;
  runtime::WatchSender<bool> stop_;
  std::shared_ptr<Guarded<ChannelKeys>> keys_;
  std::shared_ptr<std::atomic<bool>> quitting_;
};

}  // namespace kivo_core::connection
