// Numeric replies at the sizes a large network reaches: a names list of 100000 members (with the
// bytes each member takes), and a declared case mapping re-keying 1000 channels of 1000 members
// each.

#include "irc/session/lines/line_handlers.hpp"
#include "irc/protocol/message.hpp"
#include "irc/session/session_state.hpp"
#include "bench_session.hpp"
#include "testing/sanitizer_heap.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace irc = kivo_core::irc;

using Session = kivo_bench::BenchSession;

struct Held {
  std::size_t charged = 0;
  std::size_t heap = 0;
};

irc::Message parse(const std::string& line) {
  auto parsed = irc::Message::parse(line);
  if (!parsed) std::abort();
  return std::move(*parsed);
}

void BM_NamesReply_100k(benchmark::State& bench) {
  constexpr int members = 100000;
  constexpr int per_line = 20;
  std::vector<irc::Message> lines;
  for (int first = 0; first < members; first += per_line) {
    std::string line = ":irc.example.net 353 me = #big :";
    for (int i = first; i < first + per_line; ++i) {
      if (i > first) line += ' ';
      if (i % 50 == 0) line += '@';
      if (i % 7 == 0) line += '+';
      line += "Nick" + std::to_string(i) + "!user" + std::to_string(i) + "@host-" + std::to_string(i % 977) +
              ".example.org";
    }
    lines.push_back(parse(line));
  }
  lines.push_back(parse(":irc.example.net 366 me #big :End of /NAMES list."));

  // What the session holds per member, charged against its byte budget and taken from the heap:
  // while the list arrives (at its last line) and once it is kept as the member index.
  Held arriving, kept;
  for (auto _ : bench) {
    bench.PauseTiming();
    Session session;
    session.state.nickname = "me";
    session.state.registered = true;
    session.state.joined_channels["#big"] = "#big";
    irc::LineOutput out;
    irc::LineValues values;
    const std::size_t heap_before = kivo_testing::heap_in_use();
    bench.ResumeTiming();
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      if (!irc::handle_numeric(session.state, lines[i], values, out)) std::abort();
    }
    bench.PauseTiming();
    arriving = Held{session.state.server_bytes(), kivo_testing::heap_in_use() - heap_before};
    bench.ResumeTiming();
    if (!irc::handle_numeric(session.state, lines.back(), values, out)) std::abort();
    benchmark::DoNotOptimize(out.steps().data());
    bench.PauseTiming();
    const auto* members_event = std::get<irc::Event>(out.steps().back()).get_if<irc::events::Members>();
    if (members_event == nullptr || members_event->members.size() != static_cast<std::size_t>(members)) std::abort();
    out = irc::LineOutput();
    kept = Held{session.state.server_bytes(), kivo_testing::heap_in_use() - heap_before};
    bench.ResumeTiming();
  }
  bench.counters["charged_arriving"] = static_cast<double>(arriving.charged) / members;
  bench.counters["heap_arriving"] = static_cast<double>(arriving.heap) / members;
  bench.counters["charged_kept"] = static_cast<double>(kept.charged) / members;
  bench.counters["heap_kept"] = static_cast<double>(kept.heap) / members;
}
BENCHMARK(BM_NamesReply_100k)->Unit(benchmark::kMillisecond);

void BM_Rekey_1000x1000(benchmark::State& bench) {
  Session session;
  session.limits.rekey_interval = {};  // a session paces declarations; here each round re-keys
  auto& s = session.state;
  s.nickname = "me";
  s.registered = true;
  for (int c = 0; c < 1000; ++c) {
    const std::string name = "#Chan[" + std::to_string(c) + "]";
    const auto key = s.casemapping.fold(name);
    s.joined_channels[key] = name;
    auto& index = s.member_index[key];
    index.reserve(1000);
    for (int m = 0; m < 1000; ++m) {
      const std::string nick = "Nick[" + std::to_string(c * 1000 + m) + "]";
      index.emplace(s.casemapping.fold(nick), nick);
    }
    s.channel_settings[key] = {{U'n', ""}, {U't', ""}};
    if (c % 10 == 0) s.quiet_who.insert(key);
  }
  (void)s.member_channels_now();
  // Alternate between the two mappings so that every round changes every key.
  const irc::Message to_ascii = parse(":irc.example.net 005 me CASEMAPPING=ascii :are supported by this server");
  const irc::Message to_rfc1459 = parse(":irc.example.net 005 me CASEMAPPING=rfc1459 :are supported by this server");
  irc::LineOutput out;
  irc::LineValues values;
  bool ascii = false;
  for (auto _ : bench) {
    ascii = !ascii;
    if (!irc::handle_numeric(s, ascii ? to_ascii : to_rfc1459, values, out)) std::abort();
    out.clear();
  }
  if (s.member_index.size() != 1000 || s.member_index.begin()->second.size() != 1000) std::abort();
}
BENCHMARK(BM_Rekey_1000x1000)->Unit(benchmark::kMillisecond);

}  // namespace
