#include "journal/core.hpp"
#include "journal/reducer.hpp"
#include "lib/json.hpp"
#include "lib/next_batch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>

#include <benchmark/benchmark.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace kivo_core;
using namespace kivo_core::journal;
namespace ev = irc::events;
namespace asio = boost::asio;

JournalEvent typical_message() {
  return JournalEvent{ev::Message{
                          .sender = "alice",
                          .target = "#kivo",
                          .text = "has anyone tried the new build? the \"reconnect\" fix looks good to me",
                          .time = 1765650000123,
                          .msgid = "AB12cd34EF56gh78",
                          .replayed = false,
                      },
                      12345, false, false, false};
}

irc::Member member(int channel, int i) {
  const std::string n = std::to_string(i);
  return irc::Member{"user" + n + "_" + std::to_string(channel), i % 10 == 0 ? "o" : "", "~u" + n,
                     "host-" + n + ".example.net", false, false, i % 3 == 0 ? "acct" + n : ""};
}

ConnectionState state_with(int channels, int members) {
  ConnectionState s = ConnectionState::initial("kivo", Casemapping::rfc1459);
  s.status = ConnectionStatus::connected;
  for (int c = 0; c < channels; ++c) {
    ChannelState channel{"#channel" + std::to_string(c), "the topic of the channel", {}, {{U'n', ""}, {U't', ""}}};
    auto& list = channel.members.edit();
    list.reserve(static_cast<std::size_t>(members));
    for (int i = 0; i < members; ++i) list.push_back(member(c, i));
    s.joined.push_back(channel.name);
    s.channels.push_back(std::move(channel));
  }
  return s;
}

// Publishing into a core whose subscribers are drained every 256 events on the same thread: the
// cost of applying, counting and queueing a copy for each subscriber, and of taking it out again.
void BM_JournalPublish(benchmark::State& state) {
  auto core = Core::create(state_with(5, 50));
  std::vector<Subscription> subscriptions;
  for (int i = 0; i < state.range(0); ++i) subscriptions.push_back(core->subscribe(1024).subscription);
  const JournalEvent event = typical_message();
  std::size_t pending = 0;
  for (auto _ : state) {
    core->publish(event);
    if (++pending == 256) {
      for (auto& s : subscriptions) benchmark::DoNotOptimize(s.try_batch(256));
      pending = 0;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JournalPublish)->ArgName("subscribers")->Arg(1)->Arg(8);

// The same with each subscriber read the way the desktop reads: a coroutine awaiting next_batch
// on a runtime of two threads, woken through the notifier. A reader that falls behind subscribes
// again (counted as resyncs).
asio::awaitable<void> read_all(Core& core, std::atomic<std::int64_t>& resyncs) {
  auto s = core.subscribe(1024).subscription;
  for (;;) {
    auto batch = co_await s.next_batch(256);
    if (batch.is_closed()) co_return;
    if (batch.is_resync()) {
      resyncs.fetch_add(1);
      s = core.subscribe(1024).subscription;
    }
  }
}

void BM_JournalPublishWithReaders(benchmark::State& state) {
  auto core = Core::create(state_with(5, 50));
  std::atomic<std::int64_t> resyncs = 0;
  asio::thread_pool runtime(2);
  for (int i = 0; i < state.range(0); ++i) asio::co_spawn(runtime, read_all(*core, resyncs), asio::detached);
  const JournalEvent event = typical_message();
  for (auto _ : state) core->publish(event);
  core->close();
  runtime.join();
  state.SetItemsProcessed(state.iterations());
  state.counters["resyncs"] = static_cast<double>(resyncs.load());
}
BENCHMARK(BM_JournalPublishWithReaders)->ArgName("subscribers")->Arg(1)->Arg(8)->UseRealTime();

// A subscription's snapshot of a connection in 50 channels of 2000 members: a deep copy taken
// under the core lock.
void BM_JournalSnapshot_50x2000(benchmark::State& state) {
  auto core = Core::create(state_with(50, 2000));
  for (auto _ : state) {
    auto subscribed = core->subscribe(1024);
    benchmark::DoNotOptimize(subscribed.snapshot.state.channels.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JournalSnapshot_50x2000)->Unit(benchmark::kMillisecond);

// What a snapshot defers: the first change to a channel after it copies that channel's member
// list (here a join and a part in one channel of 2000 members, each after a fresh snapshot).
void BM_JournalChangeAfterSnapshot_2000(benchmark::State& state) {
  auto core = Core::create(state_with(50, 2000));
  const JournalEvent joined{ev::MemberJoined{"#channel7", irc::Member{"newcomer", "", "u", "h", false, false, ""}}};
  const JournalEvent left{ev::MemberLeft{"#channel7", "newcomer", ""}};
  std::optional<lib::Subscribed<ConnectionState, JournalEvent>> held;
  for (auto _ : state) {
    state.PauseTiming();
    held.emplace(core->subscribe(1024));
    state.ResumeTiming();
    core->publish(joined);
    core->publish(left);
    state.PauseTiming();
    held.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_JournalChangeAfterSnapshot_2000)->Unit(benchmark::kMicrosecond);

// The same snapshot written as the page receives it.
void BM_JournalSnapshotJson_50x2000(benchmark::State& state) {
  const Snapshot snapshot{1, state_with(50, 2000)};
  std::string out;
  for (auto _ : state) {
    out.clear();
    append_json(snapshot, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}
BENCHMARK(BM_JournalSnapshotJson_50x2000)->Unit(benchmark::kMillisecond);

// A WHO burst: one update (user, host, away, account) for every member of one large channel.
irc::Event who_burst(const ConnectionState& s) {
  ev::MemberUpdates updates;
  for (const auto& m : s.channels.front().members) {
    updates.updates.push_back(irc::MemberUpdate{m.nickname, "~w", "who.example.net", true, std::nullopt, "acct"});
  }
  return updates;
}

void BM_ReducerMemberUpdates_10k(benchmark::State& state) {
  ConnectionState s = state_with(1, 10000);
  const irc::Event burst = who_burst(s);
  for (auto _ : state) {
    apply(s, burst);  // the same burst again changes nothing more, and costs the same
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ReducerMemberUpdates_10k)->Unit(benchmark::kMillisecond);

// The burst at several sizes, to show the growth.
void BM_ReducerMemberUpdates(benchmark::State& state) {
  ConnectionState s = state_with(1, static_cast<int>(state.range(0)));
  const irc::Event burst = who_burst(s);
  for (auto _ : state) {
    apply(s, burst);
    benchmark::ClobberMemory();
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReducerMemberUpdates)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

// A new names list for a 10000-member channel, merged with the old one.
void BM_ReducerMembers_10k(benchmark::State& state) {
  ConnectionState s = state_with(1, 10000);
  ev::Members names{s.channels.front().name, {}};
  for (const auto& m : s.channels.front().members) names.members.push_back(irc::Member{m.nickname, m.modes, "", "", false, false, ""});
  const irc::Event event = names;
  for (auto _ : state) {
    apply(s, event);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ReducerMembers_10k)->Unit(benchmark::kMillisecond);

}  // namespace
