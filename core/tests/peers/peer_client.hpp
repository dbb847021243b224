#pragma once
// A session driven against a real server. Each client runs its session on its own io_context and
// thread, so that several sessions of one test go on reading, answering PING and registering at
// the same time. The test thread waits, each wait with a time limit, for events the client has
// collected, and runs requests to their answer.

#include "irc/protocol/event.hpp"
#include "irc/session/session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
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

// The JSON form of an event, for failure messages.
inline std::string json_of(const kivo_core::irc::Event& e) {
  std::ostringstream out;
  out << e;
  return out.str();
}

inline std::string joined(const std::vector<std::string>& seen) {
  std::string out;
  for (const auto& s : seen) out += "\n  " + s;
  return out;
}

class PeerClient {
 public:
  using duration = std::chrono::steady_clock::duration;
  using Event = kivo_core::irc::Event;

  PeerClient() : thread_([this] { context_.run(); }) {}
  PeerClient(const PeerClient&) = delete;
  PeerClient& operator=(const PeerClient&) = delete;
  // Stops the session and lets it end, so that nothing of it is left pending.
  ~PeerClient() {
    if (session_ && !ended()) {
      disconnect();
      (void)finish(5s);
    }
    work_.reset();
    context_.stop();
    thread_.join();
  }

  void start(kivo_core::irc::ConnectionConfig config, std::optional<kivo_core::ServerPassword> password = std::nullopt,
             std::optional<kivo_core::irc::SaslAuth> sasl = std::nullopt) {
    on_thread([&] {
      auto started = kivo_core::irc::Session::start_with_auth(
          kivo_core::irc::Session::Runtime{context_.get_executor(), &pool_, {}}, std::move(config), std::move(password),
          std::move(sasl));
      if (!started) throw std::runtime_error("refused: " + started.error().text);
      session_.emplace(std::move(started->first));
      events_.emplace(std::move(started->second));
      asio::co_spawn(context_, collect(), asio::detached);
    });
  }

  // Asks the session to stop (on its own thread).
  void disconnect() {
    on_thread([&] { session_->disconnect(); });
  }

  // Every event collected so far, described.
  [[nodiscard]] std::vector<std::string> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Every event collected so far, in JSON form, one a line: for failure messages.
  [[nodiscard]] std::string history() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& e : events_seen_) out += "\n  " + json_of(e);
    return out;
  }
  [[nodiscard]] bool ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  // Waits for the next event after those already taken that `match` accepts, and takes it with
  // every event before it; nothing when the queue ends or `limit` passes first.
  std::optional<Event> next(const std::function<bool(const Event&)>& match, duration limit = 10s) {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      while (cursor_ < events_seen_.size()) {
        const Event& e = events_seen_[cursor_++];
        if (match(e)) return e;
      }
      if (ended_) return std::nullopt;
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && cursor_ == events_seen_.size())
        return std::nullopt;
    }
  }
  // The next event of kind K (after those already taken) that `match` accepts.
  template <class K>
  std::optional<K> next_of(const std::function<bool(const K&)>& match = {}, duration limit = 10s) {
    auto e = next([&](const Event& e) { return e.template holds<K>() && (!match || match(*e.template get_if<K>())); }, limit);
    if (!e) return std::nullopt;
    return *e->template get_if<K>();
  }
  // Takes events until one whose description contains `needle`; false when the queue ends or
  // `limit` passes first.
  bool wait_for(std::string_view needle, duration limit = 10s) {
    return next([&](const Event& e) { return describe(e).find(needle) != std::string::npos; }, limit).has_value();
  }
  // Every event after those already taken, as they are now (none is taken).
  [[nodiscard]] std::vector<Event> pending() const {
    std::lock_guard lock(mutex_);
    return {events_seen_.begin() + static_cast<std::ptrdiff_t>(cursor_), events_seen_.end()};
  }

  // Waits for the queue to end; the last event described, or empty when it did not end in time.
  std::string finish(duration limit = 10s) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return ended_; })) return {};
    cursor_ = events_seen_.size();
    return seen_.empty() ? std::string() : seen_.back();
  }

  // Runs `request(session)` (an awaitable) on the session's thread to its answer. Throws when
  // `limit` passes first.
  template <class Request>
  auto call(Request request, duration limit = 10s)
      -> typename std::invoke_result_t<Request&, kivo_core::irc::Session&>::value_type {
    using T = typename std::invoke_result_t<Request&, kivo_core::irc::Session&>::value_type;
    auto promise = std::make_shared<std::promise<T>>();
    auto answer = promise->get_future();
    asio::post(context_, [this, promise, &request] {
      asio::co_spawn(context_, request(*session_), [promise](std::exception_ptr e, T value) {
        if (e) promise->set_exception(e);
        else promise->set_value(std::move(value));
      });
    });
    if (answer.wait_for(limit) != std::future_status::ready) throw std::runtime_error("the request did not finish in time");
    return answer.get();
  }

 private:
  asio::awaitable<void> collect() {
    for (;;) {
      auto e = co_await events_->receive();
      std::lock_guard lock(mutex_);
      if (!e) {
        ended_ = true;
        changed_.notify_all();
        co_return;
      }
      seen_.push_back(describe(*e));
      events_seen_.push_back(std::move(*e));
      changed_.notify_all();
    }
  }

  // Runs `f` on the session's thread and waits for it (at most 10 s); its exception comes back.
  template <class F>
  void on_thread(F f) {
    std::promise<void> done;
    auto finished = done.get_future();
    asio::post(context_, [&] {
      try {
        f();
        done.set_value();
      } catch (...) {
        done.set_exception(std::current_exception());
      }
    });
    if (finished.wait_for(10s) != std::future_status::ready) throw std::runtime_error("the session thread is stuck");
    finished.get();
  }

  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(context_);
  asio::thread_pool pool_{1};
  std::optional<kivo_core::irc::Session> session_;
  std::optional<kivo_core::runtime::Receiver<Event>> events_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
  std::vector<Event> events_seen_;
  std::size_t cursor_ = 0;
  bool ended_ = false;
  std::thread thread_;  // last: it starts once everything else is in place
};

}  // namespace peers_test
