// How long a published journal event takes to reach the page: from `Core::publish` to the
// answer of the `next_events` call that was waiting for it, through the dispatcher and the
// runtime, JSON included. Each round every view has one waiting call and its connection
// publishes one event; the counters give the median and the 99th percentile over all rounds.

#include "dispatch/dispatcher.hpp"
#include "journal/core.hpp"
#include "journal/state.hpp"
#include "samples.hpp"
#include "state/app.hpp"
#include "state/event_feed.hpp"
#include "tasks/runtime.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <latch>
#include <memory>
#include <string>
#include <vector>

namespace kivo_desktop {
namespace {

using Clock = std::chrono::steady_clock;
namespace ev = kivo_core::irc::events;

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark set-up failed: %s\n", what);
    std::abort();
  }
}

// Returns once everything posted to the runtime before it has started; a call dispatched
// before it has then run up to its wait.
void settle(Runtime& runtime) {
  for (int hop = 0; hop < 3; ++hop) {
    std::promise<void> done;
    boost::asio::post(runtime.executor(), [&done] { done.set_value(); });
    done.get_future().wait();
  }
}

void BM_FeedLatency(benchmark::State& state) {
  const auto view_count = static_cast<std::size_t>(state.range(0));
  App app(AppInfo{"0.0.0"}, ShellPorts{},
          std::make_unique<Profile>("unused.db", "xx.kivo.client", kivo_core::SharedGeneral(), std::nullopt));
  Runtime runtime(4, 1);
  app.runtime = &runtime;
  Dispatcher dispatcher(app, program_registry());

  std::vector<std::shared_ptr<kivo_core::journal::Core>> journals;
  std::vector<std::string> view_args;
  for (std::size_t i = 0; i < view_count; ++i) {
    const auto id = static_cast<std::int64_t>(i + 1);
    auto journal = kivo_core::journal::Core::create(kivo_core::journal::ConnectionState::initial("bench", {}));
    (*app.sessions.lock())->emplace(id, SessionEntry{nullptr, journal});
    journals.push_back(journal);
    Answer subscribed;
    must(dispatcher.dispatch("subscribe_server", R"({"id":)" + std::to_string(id) + "}",
                             [&](Answer a) { subscribed = std::move(a); }) &&
             subscribed && subscribed->find(R"("subscription":)") != std::string::npos,
         "subscribe");
    view_args.push_back(R"({"subscription":)" + std::to_string(i + 1) + "}");
  }

  std::vector<double> samples;
  std::vector<Clock::time_point> published(view_count);
  std::vector<Clock::time_point> answered(view_count);
  std::atomic<bool> all_events{true};
  for (auto _ : state) {
    std::latch done(static_cast<std::ptrdiff_t>(view_count));
    for (std::size_t i = 0; i < view_count; ++i) {
      dispatcher.dispatch("next_events", view_args[i], [&, i](Answer a) {
        answered[i] = Clock::now();
        if (!a || a->rfind(R"({"type":"events")", 0) != 0) all_events = false;
        done.count_down();
      });
    }
    settle(runtime);
    for (std::size_t i = 0; i < view_count; ++i) {
      published[i] = Clock::now();
      journals[i]->publish(kivo_core::journal::JournalEvent{ev::Topic{"#bench", "a topic of some length"}});
    }
    done.wait();
    double round = 0;
    for (std::size_t i = 0; i < view_count; ++i) {
      const double us = std::chrono::duration<double, std::micro>(answered[i] - published[i]).count();
      samples.push_back(us);
      round = std::max(round, us);
    }
    state.SetIterationTime(round / 1e6);
  }
  must(all_events, "every answer carries events");
  state.counters["p50_us"] = percentile(samples, 0.50);
  state.counters["p99_us"] = percentile(samples, 0.99);
  state.counters["views"] = static_cast<double>(view_count);
}
BENCHMARK(BM_FeedLatency)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The back end's share of a full answer under a flood: 256 stored channel messages already
// queued, from the `next_events` call to its answer, JSON included. The `json_us` counter is the
// median time of writing such an answer's JSON alone.
kivo_core::journal::JournalEvent flood_message(std::int64_t stored) {
  return {ev::Message{"bob", "#flood", "flood line " + std::to_string(stored) + " of the storm",
                      1'765'000'000'000 + stored, "msg" + std::to_string(stored), false},
          stored};
}

void BM_FeedFullAnswer(benchmark::State& state) {
  App app(AppInfo{"0.0.0"}, ShellPorts{},
          std::make_unique<Profile>("unused.db", "xx.kivo.client", kivo_core::SharedGeneral(), std::nullopt));
  Runtime runtime(4, 1);
  app.runtime = &runtime;
  Dispatcher dispatcher(app, program_registry());
  auto journal = kivo_core::journal::Core::create(kivo_core::journal::ConnectionState::initial("bench", {}));
  (*app.sessions.lock())->emplace(1, SessionEntry{nullptr, journal});
  Answer subscribed;
  must(dispatcher.dispatch("subscribe_server", R"({"id":1})", [&](Answer a) { subscribed = std::move(a); }) &&
           subscribed && subscribed->find(R"("subscription":1)") != std::string::npos,
       "subscribe");

  constexpr std::size_t items = 256;
  std::int64_t stored = 1'000'000;
  std::size_t answer_bytes = 0;
  bool full = true;
  for (auto _ : state) {
    for (std::size_t i = 0; i < items; ++i) journal->publish(flood_message(++stored));
    std::promise<Answer> answered;
    const auto started = Clock::now();
    dispatcher.dispatch("next_events", R"({"subscription":1})", [&](Answer a) { answered.set_value(std::move(a)); });
    const Answer answer = answered.get_future().get();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    std::size_t count = 0;
    if (answer) {
      answer_bytes = answer->size();
      for (auto at = answer->find(R"("revision":)"); at != std::string::npos; at = answer->find(R"("revision":)", at + 1))
        ++count;
    }
    full = full && count == items;
  }
  must(full, "every answer carries 256 events");

  kivo_core::journal::Batch batch;
  batch.kind = kivo_core::journal::Batch::Kind::events;
  for (std::size_t i = 0; i < items; ++i) batch.events.push_back({i + 1, flood_message(++stored)});
  std::vector<double> json_us;
  for (int round = 0; round < 200; ++round) {
    std::string out;
    const auto started = Clock::now();
    append_view_batch_json(batch, out);
    json_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["json_us"] = percentile(json_us, 0.5);
  state.counters["answer_kB"] = static_cast<double>(answer_bytes) / 1024;
}
BENCHMARK(BM_FeedFullAnswer)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kivo_desktop
