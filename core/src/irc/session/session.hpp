#pragma once
// irc/session/ holds the running session over irc/protocol/: the handle below, configuration,
// limits and byte budget, state, the connect phase, registration, the loop with its line feed and
// outbound queue, paced requests, pending names, the member index and history retrieval. The
// handling of each received line (the per-line stage, the handlers, bouncer lines) is in lines/.
//
// The handle of one running session and its start. Every clone addresses the same session;
// callers queue requests through it, probe the link or stop it. The session's events, ending
// with exactly one "connectionLost" or "disconnected", come from the receiver returned at start.

#include "base/result.hpp"
#include "base/secret_buffer.hpp"
#include "credentials/server_password.hpp"
#include "irc/protocol/event.hpp"
#include "irc/protocol/records.hpp"
#include "irc/session/session_config.hpp"
#include "irc/session/session_limits.hpp"
#include "runtime/channel.hpp"
#include "runtime/notifier.hpp"
#include "runtime/watch.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

class Session;
using Started = std::pair<Session, runtime::Receiver<Event>>;

class Session {
 public:
  // Where sessions run: the task's executor (a strand is made of it) and the blocking-work pool.
  struct Runtime {
    boost::asio::any_io_executor executor;
    boost::asio::thread_pool* blocking = nullptr;
    SessionLimits limits;  // tests shorten them
    std::shared_ptr<const runtime::Lookup> lookup;  // name lookups; none: the system resolver
    // The clock of the channel-list cache's fetch rules; none: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> channel_list_clock;
  };

  // Checks the configuration, then starts the session task. Refusals erase the secrets.
  [[nodiscard]] static Result<Started, TextError> start_with_auth(const Runtime& runtime, ConnectionConfig config,
                                                                  std::optional<ServerPassword> password,
                                                                  std::optional<SaslAuth> sasl);

  void disconnect();
  void probe();
  [[nodiscard]] bool is_closed() const;
  boost::asio::awaitable<void> closed() const;

  // Queues the request and waits for its answer.
  boost::asio::awaitable<Ack> send(Outbound request);
  boost::asio::awaitable<Ack> dispatch(std::string_view line, std::optional<std::string> requires_channel,
                                       std::optional<LocalLine> local, bool echoable);
  boost::asio::awaitable<Ack> send_line(std::string_view line, std::optional<std::string> requires_channel);
  boost::asio::awaitable<Result<void, TextError>> send_requiring(std::string_view line, std::string_view capability,
                                                                 std::string_view refusal);
  boost::asio::awaitable<Result<void, TextError>> raw(std::string_view line);
  boost::asio::awaitable<Ack> message(std::string_view target, std::string_view text);
  // None when the lines cannot go as one message (send them one by one then).
  boost::asio::awaitable<Result<std::optional<Sent>, TextError>> message_lines(std::string_view target,
                                                                               const std::vector<std::string>& lines);
  boost::asio::awaitable<Result<void, TextError>> notice(std::string_view target, std::string_view text);
  boost::asio::awaitable<Result<void, TextError>> ctcp(std::string_view target, std::string_view command,
                                                       std::string_view params);
  boost::asio::awaitable<Result<void, TextError>> typing(std::string_view target, Typing state);
  boost::asio::awaitable<Result<void, TextError>> mark_read(std::string_view target, std::int64_t time_ms);
  boost::asio::awaitable<Result<void, TextError>> join_with_key(std::string_view channel, SecretBuffer key);
  boost::asio::awaitable<Result<void, TextError>> identify(std::string_view account, const ServerPassword& password,
                                                           bool regain);
  boost::asio::awaitable<Result<void, TextError>> own_mode(std::string_view modes);

  // Bouncer networks. The attribute text of a network's settings and optional password (empty
  // items too when `include_empty`), refused with one sentence; a password needs a TLS link.
  [[nodiscard]] Result<SecretBuffer, TextError> network_attributes(const NetworkSettings& settings,
                                                                   const std::optional<ServerPassword>& password,
                                                                   bool include_empty) const;
  // "BOUNCER ADDNETWORK {attributes}"; success means the line was written, and the bouncer's
  // answer comes later as a "bouncerAnswer" event.
  boost::asio::awaitable<Result<void, TextError>> add_network(const NetworkSettings& settings,
                                                              const std::optional<ServerPassword>& password);
  // "BOUNCER CHANGENETWORK {netid} {attributes}", empty items included so they are cleared.
  boost::asio::awaitable<Result<void, TextError>> change_network(std::string_view netid,
                                                                 const NetworkSettings& settings,
                                                                 const std::optional<ServerPassword>& password);
  // One bouncer request line, sent only when the server manages networks.
  boost::asio::awaitable<Result<void, TextError>> send_network_request(SecretBuffer line);

  [[nodiscard]] const std::shared_ptr<IgnoreList>& ignores() const { return ignores_; }
  [[nodiscard]] const std::shared_ptr<ChannelList>& channel_list() const { return channel_list_; }
  [[nodiscard]] bool tls() const { return tls_; }

 private:
  Session(std::shared_ptr<IgnoreList> ignores, std::shared_ptr<ChannelList> channel_list,
          runtime::Sender<Outbound> outbound, runtime::WatchSender<bool> stop,
          std::shared_ptr<runtime::Notifier> probe, bool tls);

  std::shared_ptr<IgnoreList> ignores_;
  std::shared_ptr<ChannelList> channel_list_;
  runtime::Sender<Outbound> outbound_;
  runtime::WatchSender<bool> stop_;
  std::shared_ptr<runtime::Notifier> probe_;
  bool tls_ = false;
};

}  // namespace kivo_core::irc
