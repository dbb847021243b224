#pragma once
// A session driven against a real server: started on its own io_context, its events read with
// a time limit each, and requests run to their answer.

#include "irc/session.hpp"
#include "runtime/timeout.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace peers_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The event's tag and the fields a test looks at.
inline std::string describe(const kivo_core::irc::Event& e) {
  namespace events = kivo_core::irc::events;
  std::string out(kivo_core::irc::type_tag(e));
  if (const auto* m = std::get_if<events::Message>(&e.kind)) out += ": " + m->sender + " " + m->target + " " + m->text;
  if (const auto* n = std::get_if<events::Notice>(&e.kind)) out += ": " + n->sender + " " + n->text;
  if (const auto* d = std::get_if<events::Disconnected>(&e.kind)) out += ": " + d->reason;
  if (const auto* l = std::get_if<events::ConnectionLost>(&e.kind)) out += ": " + l->reason;
  if (const auto* u = std::get_if<events::UntrustedCertificate>(&e.kind)) out += ": " + u->fingerprint + " " + u->reason;
  return out;
}

inline std::string joined(const std::vector<std::string>& seen) {
  std::string out;
  for (const auto& s : seen) out += "\n  " + s;
  return out;
}

class PeerClient {
 public:
  using duration = std::chrono::steady_clock::duration;

  PeerClient() = default;
  PeerClient(const PeerClient&) = delete;
  PeerClient& operator=(const PeerClient&) = delete;
  // Stops the session and lets it end, so that nothing of it is left pending.
  ~PeerClient() {
    if (!session_ || events_->ended()) return;
    session_->disconnect();
    try {
      (void)finish(5s);
    } catch (...) {
    }
  }

  void start(kivo_core::irc::ConnectionConfig config, std::optional<kivo_core::ServerPassword> password = std::nullopt,
             std::optional<kivo_core::irc::SaslAuth> sasl = std::nullopt) {
    auto started = kivo_core::irc::Session::start_with_auth(
        kivo_core::irc::Session::Runtime{context_.get_executor(), &pool_, {}}, std::move(config), std::move(password),
        std::move(sasl));
    if (!started) throw std::runtime_error("refused: " + started.error().text);
    session_.emplace(std::move(started->first));
    events_.emplace(std::move(started->second));
  }

  kivo_core::irc::Session& session() { return *session_; }
  // Every event read so far, described.
  [[nodiscard]] const std::vector<std::string>& seen() const { return seen_; }

  // Reads events until one whose description contains `needle`; false when the queue ends or
  // `limit` passes first.
  bool wait_for(std::string_view needle, duration limit = 10s) {
    return drive(
        [&]() -> asio::awaitable<bool> {
          const auto deadline = std::chrono::steady_clock::now() + limit;
          for (;;) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= duration::zero()) co_return false;
            auto e = co_await kivo_core::runtime::with_timeout(left, events_->receive());
            if (!e) co_return false;
            seen_.push_back(describe(*e));
            if (seen_.back().find(needle) != std::string::npos) co_return true;
          }
        },
        limit + 5s);
  }

  // Reads the queue to its end; the last event described, or empty when it did not end in time.
  std::string finish(duration limit = 10s) {
    const bool ended = drive(
        [&]() -> asio::awaitable<bool> {
          const auto deadline = std::chrono::steady_clock::now() + limit;
          for (;;) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= duration::zero()) co_return false;
            auto e = co_await kivo_core::runtime::with_timeout(left, events_->receive());
            if (!e) co_return e.error() == kivo_core::runtime::RuntimeError::ChannelClosed;
            seen_.push_back(describe(*e));
          }
        },
        limit + 5s);
    return ended && !seen_.empty() ? seen_.back() : std::string();
  }

  // Runs `request(session)` (an awaitable) to its answer.
  template <class Request>
  auto call(Request request, duration limit = 10s) -> typename std::invoke_result_t<Request&, kivo_core::irc::Session&>::value_type {
    return drive([&] { return request(*session_); }, limit);
  }

 private:
  // Runs the context (and with it the session) until the awaitable `make()` has its answer; the
  // session goes on running at the next call. Throws when `limit` passes first.
  template <class Make, class T = typename std::invoke_result_t<Make&>::value_type>
  T drive(Make make, duration limit) {
    struct Outcome {
      std::optional<T> answer;
      std::exception_ptr failure;
      bool done = false;
    };
    auto outcome = std::make_shared<Outcome>();  // outlives this call should the answer come late
    asio::co_spawn(context_, make(), [outcome](std::exception_ptr e, T value) {
      outcome->failure = e;
      if (!e) outcome->answer.emplace(std::move(value));
      outcome->done = true;
    });
    context_.restart();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!outcome->done && std::chrono::steady_clock::now() < deadline) context_.run_one_until(deadline);
    if (!outcome->done) throw std::runtime_error("the request did not finish in time");
    if (outcome->failure) std::rethrow_exception(outcome->failure);
    return std::move(*outcome->answer);
  }

  asio::io_context context_;
  asio::thread_pool pool_{1};
  std::optional<kivo_core::irc::Session> session_;
  std::optional<kivo_core::runtime::Receiver<kivo_core::irc::Event>> events_;
  std::vector<std::string> seen_;
};

}  // namespace peers_test
