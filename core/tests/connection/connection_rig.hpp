#pragma once
// Connections against the scripted server: sessions started by a counting setup on the test's
// own io_context, back-off and on-connect pauses that never wait in real time, and the
// recorder's side of the queue written as one line per event.

#include "connection/connection.hpp"
#include "irc/session/session.hpp"

#include "testing/async_test.hpp"
#include "testing/fake_irc_server.hpp"
#include "testing/session_harness.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace connection_test {

namespace asio = boost::asio;
namespace events = kivo_core::irc::events;
using kivo_core::connection::Connection;
using namespace std::chrono_literals;

// The event's tag and what a test looks at.
inline std::string describe(const kivo_core::irc::Event& e) {
  std::string out(kivo_core::irc::type_tag(e));
  if (const auto* m = e.get_if<events::Message>()) out += ": " + m->sender + " " + m->target + " " + m->text;
  if (const auto* r = e.get_if<events::Reconnecting>())
    out += ": attempt " + std::to_string(r->attempt) + ", " + std::to_string(r->delay_seconds) + " s";
  if (const auto* d = e.get_if<events::Disconnected>()) out += ": " + d->reason;
  if (const auto* j = e.get_if<events::Joined>()) out += ": " + j->channel;
  if (const auto* f = e.get_if<events::JoinFailed>()) out += ": " + f->channel + " " + f->reason;
  if (const auto* n = e.get_if<events::Notice>()) out += ": " + n->sender + " " + n->text;
  if (const auto* n = e.get_if<events::NicknameChanged>()) out += ": " + n->nickname;
  return out;
}

inline bool is_status_line(const std::string& line) { return line.rfind("message: * * On connect: ", 0) == 0; }

// A pause that waits 1 h on a real timer (it is only ever cut short), for durations that
// `hold` picks; every other duration passes at once.
inline kivo_core::connection::Sleep recording_sleep(std::shared_ptr<std::vector<std::chrono::steady_clock::duration>> log,
                                                    std::function<bool(std::chrono::steady_clock::duration)> hold) {
  auto mutex = std::make_shared<std::mutex>();
  return [log, hold, mutex](std::chrono::steady_clock::duration d) -> asio::awaitable<void> {
    {
      std::lock_guard lock(*mutex);
      log->push_back(d);
    }
    if (hold && hold(d)) {
      asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
      (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  };
}

struct Rig {
  asio::io_context context;
  asio::thread_pool pool{1};
  kivo_core::irc::SessionLimits limits;
  std::atomic<int> setups{0};
  std::shared_ptr<std::vector<std::chrono::steady_clock::duration>> sleeps =
      std::make_shared<std::vector<std::chrono::steady_clock::duration>>();
  Connection::Timing timing;

  Rig() {
    limits.paced_interval = 1h;  // one WHO per session, written at once; no MODE requests
    timing.jitter = [] { return 0.0; };
    timing.sleep = recording_sleep(sleeps, {});
  }

  static kivo_core::irc::ConnectionConfig config(std::uint16_t port) { return session_harness::Harness::config(port); }

  // Starts a session on a copy of `c`, told what the connection knows of its sessions before, for
  // every call.
  kivo_core::connection::Setup setup(kivo_core::irc::ConnectionConfig c) {
    return [this, c](const kivo_core::connection::Earlier& earlier) -> kivo_core::Result<kivo_core::irc::Started, kivo_core::TextError> {
      ++setups;
      auto config = c;
      config.previous_nickname = earlier.shown_nickname;
      config.registered_before = earlier.registered;
      return kivo_core::irc::Session::start_with_auth({context.get_executor(), &pool, limits}, std::move(config),
                                                      std::nullopt, std::nullopt);
    };
  }

  // The connect command's back-off: 2 s doubling up to 300 s.
  static Connection::Options standard() {
    Connection::Options options;
    options.policy = {{2, 0}, {300, 0}};
    return options;
  }

  Connection::Started start(kivo_core::connection::Setup s, Connection::Options options = standard()) {
    auto started = Connection::start_with_setup(context.get_executor(), std::move(s), std::move(options), timing);
    if (!started) throw std::runtime_error(started.error().text);
    return std::move(*started);
  }

  // Reads the recorder queue to its end; `on_event` sees each line as it arrives.
  std::vector<std::string> drain(kivo_core::runtime::Receiver<kivo_core::irc::Event>& recorder,
                                 std::function<void(const std::string&)> on_event = {}) {
    return kivo_testing::run_async(context, [&](asio::any_io_executor) -> asio::awaitable<std::vector<std::string>> {
      std::vector<std::string> seen;
      for (;;) {
        auto e = co_await recorder.receive();
        if (!e) break;
        seen.push_back(describe(*e));
        if (on_event) on_event(seen.back());
      }
      co_return seen;
    });
  }

  // Runs `work` detached on the test's context (a join, a quit ...).
  template <class Work>
  void spawn(Work work) {
    asio::co_spawn(context, std::move(work), asio::detached);
  }

  std::vector<std::chrono::steady_clock::duration> slept() const { return *sleeps; }
};

// The lines without the status lines, and the status lines alone: the set-up task's lines may
// land before or after the events around them.
inline std::vector<std::string> without_status(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (!is_status_line(l)) out.push_back(l);
  return out;
}
inline std::vector<std::string> status_only(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (is_status_line(l)) out.push_back(l.substr(std::string("message: * * ").size()));
  return out;
}

}  // namespace connection_test
