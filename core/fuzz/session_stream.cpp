// Any bytes as a server's whole stream: registration, then the session loop, over an in-memory
// transport. No crash, no sanitizer report, no hang; every time the reader asks for the next line
// the state's running charges match its tables and stay within the byte budget; and no line the
// session writes is longer than a server reads.
#include "held_checks.hpp"
#include "irc/session/line_feed.hpp"
#include "irc/session/loop.hpp"
#include "irc/session/registration.hpp"
#include "irc/session/session_state.hpp"
#include "runtime/channel.hpp"
#include "runtime/notifier.hpp"
#include "testing/memory_stream.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

using namespace kivo_core;
using namespace kivo_core::irc;
namespace asio = boost::asio;

namespace {

// Small, so that short inputs reach it.
constexpr std::size_t budget = 64 << 10;

void check(const SessionState& s) { fuzz_checks::check_held(s); }

void check_written(std::string_view written) {
  for (std::size_t start = 0; start < written.size();) {
    auto end = written.find('\n', start);
    if (end == std::string_view::npos) end = written.size();
    // Registration's SASL pieces and the loop's own lines: at most 510 bytes and CR LF.
    if (end - start > 512) std::abort();
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  asio::io_context io;
  auto peer = std::make_shared<kivo_testing::MemoryPeer>();
  const SessionState* current = nullptr;
  std::size_t at = 0;
  // One line per read, so that the reader asks again between any two lines.
  peer->generator = [&](char* out, std::size_t max) -> std::size_t {
    if (current != nullptr) check(*current);
    if (at >= input.size()) return 0;
    auto end = input.find('\n', at);
    end = end == std::string_view::npos ? input.size() : end + 1;
    const std::size_t n = std::min(max, end - at);
    std::memcpy(out, input.data() + at, n);
    at += n;
    return n;
  };

  SessionLimits limits;
  limits.server_bytes = budget;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    const auto ex = co_await asio::this_coro::executor;
    auto [read_half, write_half] = kivo_testing::memory_stream(ex, peer).split();
    LineFeed lines(ex, runtime::BufferedReader(std::move(read_half)));
    runtime::WriteHalf writer(std::move(write_half));
    Identity identity{"me", "me", "Me", {"me_"}, {}, {}, {}, {}, false};
    auto welcome = co_await negotiate_as(lines, writer, identity, nullptr, nullptr);
    if (!welcome) co_return;

    auto [events, taken] = runtime::channel<Event>(ex, 256);
    asio::co_spawn(ex, [taken = std::move(taken)]() mutable -> asio::awaitable<void> {
      while (co_await taken.receive()) {
      }
    }, asio::detached);
    auto [outbound_sender, outbound] = runtime::channel<Outbound>(ex, 8);
    runtime::Notifier probe(ex);
    SessionState state(writer, events, SharedGeneral(), limits);
    state.nickname = identity.nickname;
    state.acknowledged = identity.acknowledged;
    state.echo_message = state.acknowledged_cap("echo-message");
    state.away_notify = state.acknowledged_cap("away-notify");
    state.extended_join = state.acknowledged_cap("extended-join");
    state.backup_nicknames = identity.backup_nicknames;
    state.registered = welcome->has_value();
    start_clocks(state, Clock::now());
    current = &state;
    (void)co_await drive(state, lines, outbound, probe);
    check(state);
    current = nullptr;
  }, asio::detached);
  io.run();
  check_written(peer->written);
  return 0;
}
