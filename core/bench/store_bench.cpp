// Message history in the profile database: appends one by one, among many remembered display
// names and in batches, reads of one conversation holding a million rows, and the mentions feed.

#include "servers/history/buffers.hpp"
#include "servers/store/database.hpp"
#include "servers/history/feeds.hpp"
#include "bench_profile.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

using kivo_core::servers::Connection;
using kivo_core::servers::ServerStore;
using kivo_core::servers::Transaction;
using kivo_bench::Profile;

void append_one(benchmark::State& state, ServerStore& store, std::int64_t n, std::string_view buffer = "#kivo") {
  const std::string msgid = "msg-" + std::to_string(n);
  auto r = store.append_received(1, buffer, "alice", "a line of ordinary chat text, about sixty bytes long", std::nullopt,
                                 msgid);
  if (!r) state.SkipWithError(r.error().diagnostic().c_str());
  benchmark::DoNotOptimize(r);
}

// One append per call, each committed on its own, as the recorder stores them. Rates are by
// wall time: the waits for the disk are the point.
void BM_AppendReceived(benchmark::State& state) {
  Profile profile;
  std::int64_t n = 0;
  for (auto _ : state) append_one(state, profile.store(), n++);
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_AppendReceived)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same appends into a conversation known by a display name ("#Kivo" for "#kivo") while the
// profile remembers 10000 such names: the names document must not be read for each message.
void BM_AppendReceived_ManyNames(benchmark::State& state) {
  Profile profile;
  kivo_core::servers::BufferNames names;
  auto& entries = names[1];
  for (int i = 0; i < 10000; ++i) entries.emplace("#channel-" + std::to_string(i), "#Channel-" + std::to_string(i));
  entries.emplace("#kivo", "#Kivo");
  if (!kivo_core::servers::write_names(profile.store().connection(), names)) std::abort();
  std::int64_t n = 0;
  for (auto _ : state) append_one(state, profile.store(), n++, "#Kivo");
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_AppendReceived_ManyNames)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Many appends inside one transaction.
void BM_AppendReceived_Batched(benchmark::State& state) {
  Profile profile;
  const std::int64_t batch = state.range(0);
  std::int64_t n = 0;
  for (auto _ : state) {
    auto tx = Transaction::begin(profile.store().connection(), Transaction::Begin::immediate);
    if (!tx) state.SkipWithError("begin failed");
    for (std::int64_t i = 0; i < batch; ++i) append_one(state, profile.store(), n++);
    if (!tx->commit()) state.SkipWithError("commit failed");
  }
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_AppendReceived_Batched)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

// One conversation of a million messages (ten per second of time, every twentieth a system
// line), built once per process.
ServerStore& million() {
  static Profile profile;
  static const bool built = [] {
    profile.run("BEGIN");
    profile.run(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
        "INSERT INTO messages (server_id, buffer, sender, text, created_at, msgid) "
        "SELECT 1, '#big', CASE WHEN i % 20 = 0 THEN '*' ELSE 'nick' || (i % 40) END, "
        "'message number ' || i || ' with some ordinary chat text', 1700000000 + i / 10, 'm' || i FROM n");
    profile.run("COMMIT");
    return true;
  }();
  benchmark::DoNotOptimize(built);
  return profile.store();
}

void BM_HistoryPage_1M(benchmark::State& state) {
  ServerStore& store = million();
  for (auto _ : state) {
    auto page = store.history(1, "#BIG", 1000);
    if (!page || page->size() != 1000) state.SkipWithError("history failed");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_HistoryPage_1M)->Unit(benchmark::kMillisecond);

void BM_HistoryFrom_1M(benchmark::State& state) {
  ServerStore& store = million();
  for (auto _ : state) {
    auto from = store.history_from(1, "#big");
    if (!from || !*from || !**from) state.SkipWithError("history_from failed");
    benchmark::DoNotOptimize(from);
  }
}
BENCHMARK(BM_HistoryFrom_1M)->Unit(benchmark::kMicrosecond);

// The mentions feed over 50000 channel rows of two servers, with a configured and a live
// nickname on each. Every 500th row mentions the user, so the feed stays below its limit and
// scans every row.
void BM_MentionsFeed_50k(benchmark::State& state) {
  Profile profile;
  profile.run("INSERT INTO servers (id, name, host, port, nickname, tls, autoconnect) "
              "VALUES (2, 'work', 'irc.example.org', 6697, 'kivo', 1, 0)");
  profile.run("BEGIN");
  profile.run(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) "
      "INSERT INTO messages (server_id, buffer, sender, text, created_at) "
      "SELECT 1 + i % 2, '#chan' || (i % 7), 'nick' || (i % 40), "
      "CASE WHEN i % 500 = 0 THEN 'kivo_away: are you there? ' ELSE '' END || "
      "'message ' || i || ' with \x02some\x02 ordinary chat text, see https://example.org/' || i, "
      "1700000000 + i FROM n");
  profile.run("COMMIT");
  const kivo_core::servers::LiveNicknames live{{1, "kivo_away"}, {2, "kivo_away"}};
  std::size_t found = 0;
  for (auto _ : state) {
    auto rows = profile.store().mentions(live, 200);
    if (!rows) state.SkipWithError(rows.error().diagnostic().c_str());
    found = rows ? rows->size() : 0;
    benchmark::DoNotOptimize(rows);
  }
  if (found != 100) state.SkipWithError("unexpected mention count");
  state.SetItemsProcessed(state.iterations() * 50000);
}
BENCHMARK(BM_MentionsFeed_50k)->Unit(benchmark::kMillisecond);

}  // namespace
