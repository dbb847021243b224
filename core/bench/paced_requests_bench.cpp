// The paced request queue on a session joined to tens of thousands of channels: one periodic
// WHO refresh over 50000 joined channels, and 100000 own JOIN lines each queueing a WHO ahead of
// the MODE requests.

#include "irc/session/lines/line_handlers.hpp"
#include "irc/session/loop.hpp"
#include "irc/protocol/message.hpp"
#include "irc/session/session_state.hpp"
#include "bench_session.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace irc = kivo_core::irc;

// A registered session as "me".
struct Session : kivo_bench::BenchSession {
  Session() {
    state.nickname = "me";
    state.registered = true;
  }
};

std::string channel_name(int i) { return "#Channel-" + std::to_string(i); }

// 50000 joined channels whose own JOINs left one MODE request each in the queue; every refresh
// queues a WHO for each of them behind those.
void BM_WhoRefresh_50kChannels(benchmark::State& bench) {
  constexpr int channels = 50000;
  Session session;
  auto& s = session.state;
  irc::PacedRequests after_joins;
  for (int i = 0; i < channels; ++i) {
    const std::string name = channel_name(i);
    const std::string folded = s.casemapping.fold(name);
    s.joined_channels.emplace(folded, name);
    after_joins.append(irc::PacedRequests::Kind::mode, name, folded);
  }
  const auto now = irc::Clock::now();
  for (auto _ : bench) {
    bench.PauseTiming();
    s.requests = irc::PacedRequests();
    for (const auto& request : after_joins.entries())
      s.requests.append(irc::PacedRequests::Kind::mode, request.argument, s.casemapping.fold(request.argument));
    s.quiet_who.clear();
    bench.ResumeTiming();
    irc::refresh_who(s, now);
    benchmark::DoNotOptimize(s.requests.size());
  }
  if (s.requests.size() != 2u * channels || s.quiet_who.size() != channels) std::abort();
}
BENCHMARK(BM_WhoRefresh_50kChannels)->Unit(benchmark::kMillisecond);

// 100000 own JOIN lines in a row, as a server that puts the user in many channels at once sends
// them: each one joins, writes or queues its WHO ahead of the MODE requests, and queues a MODE.
void BM_OwnJoins_100k(benchmark::State& bench) {
  constexpr int joins = 100000;
  std::vector<std::string> lines;
  lines.reserve(joins);
  for (int i = 0; i < joins; ++i) lines.push_back(":me!user@host JOIN " + channel_name(i));

  for (auto _ : bench) {
    bench.PauseTiming();
    auto session = std::make_unique<Session>();
    irc::LineOutput out;
    irc::LineValues values;
    values.now = irc::Clock::now();
    session->state.next_request_at = values.now;
    bench.ResumeTiming();
    for (const auto& text : lines) {
      auto line = irc::Message::parse(text);
      if (!line) std::abort();
      out.clear();
      irc::handle_received(session->state, *line, values, out);
    }
    bench.PauseTiming();
    if (session->state.joined_channels.size() != joins || session->state.requests.size() != 2u * joins - 1) std::abort();
    session.reset();
    bench.ResumeTiming();
  }
}
BENCHMARK(BM_OwnJoins_100k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
