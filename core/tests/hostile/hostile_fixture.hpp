#pragma once
// A registered session loop watched while a scripted hostile server feeds it: the most its
// server-supplied state is charged, how much the process heap grows, how long a probe and a
// queued request take to be answered, and how long a stop takes.

#include "irc/session/line_feed.hpp"
#include "irc/session/loop.hpp"
#include "irc/session/requests.hpp"
#include "irc/session/session_state.hpp"
#include "runtime/oneshot.hpp"

#include "../session/session_fixture.hpp"
#include "testing/async_test.hpp"
#include "testing/fake_irc_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hostile {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The budget of most watched sessions: small, so that a few megabytes of hostile lines reach it.
inline constexpr std::size_t kBudget = std::size_t{2} << 20;
// How fast a session must answer a probe or a request, and stop.
inline constexpr auto kAnswerWithin = 100ms;
// What the process may hold beyond the session's budget while it runs: the line and event
// queues (256 events, some as large as a names list), read buffers, the scripted server's
// pieces and the sanitizer's own bookkeeping.
inline constexpr std::size_t kHeapSlack = std::size_t{12} << 20;

// The bytes the process holds now: the live heap under AddressSanitizer (whose shadow memory
// and quarantine make the resident size say little), the resident size otherwise.
std::size_t held_now();

// The last line of a finite flood: its answer tells that every line before it was handled.
inline const std::string kEndMark = "PING :end-of-flood";

struct Watched {
  std::size_t peak_bytes = 0;   // the state's charge at its highest
  std::size_t heap_growth = 0;  // the process's holding at its highest, beyond where it started
  Clock::duration slowest_request{};
  Clock::duration slowest_probe{};
  std::size_t requests = 0;  // requests answered
  std::size_t probes = 0;    // probes answered with a PING
  Clock::duration stop_took{};
  bool flood_handled = false;  // the end mark was answered
  bool loop_ended = false;     // the loop ended by itself, before it was stopped
  std::string ending;
  std::vector<std::string> written;  // what the session wrote, as the server read it
};

// Runs the loop on a link to `server` (whose script must hold a flood) until the server has read
// the answer to kEndMark, or `at_most` has passed; then stops it as a session's stop does. All the
// while the state's charge and the heap are sampled, a probe is kept outstanding (the server's
// answer to each PING is taken as read once the PING arrived) and a request is queued every
// 50 ms and its answer timed.
struct Watch {
  kivo_core::irc::SessionLimits limits;
  std::function<void(kivo_core::irc::SessionState&)> setup = [](kivo_core::irc::SessionState&) {};
  std::function<void(const kivo_core::irc::SessionState&)> check = [](const kivo_core::irc::SessionState&) {};
  std::function<void(const kivo_core::irc::Event&)> on_event = [](const kivo_core::irc::Event&) {};
  Clock::duration at_most = 2s;
  bool probing = true;  // off: the keep-alive runs on its own, its PINGs never answered

  Watch() { limits.server_bytes = kBudget; }

  Watched operator()(kivo_testing::FakeIrcServer& server) const;
};

// The checks every watched run must pass; `ends_by_itself` for the streams the session must
// end on its own.
void expect_held(const Watched& w, const std::string& name, std::size_t budget, bool ends_by_itself = false);

// A finite flood: `count` lines from `line(i)`, sent a few hundred at a time, then the end mark;
// nothing after it (the server then only listens).
std::function<std::string(std::size_t)> lines(std::size_t count, std::function<std::string(std::size_t)> line);

// An endless flood: each piece is `line(i)` for the next `per_piece` values of i.
std::function<std::string(std::size_t)> endless(std::function<std::string(std::size_t)> line,
                                                 std::size_t per_piece = 200);

}  // namespace hostile
