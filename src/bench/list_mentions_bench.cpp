// The Mentions feed through the command: gathering the live nicknames from `Sessions`, the
// store's search over 50000 channel rows, and the answer's JSON.

#include "bench_checks.hpp"
#include "dispatch/dispatcher.hpp"
#include "journal/core.hpp"
#include "servers/store/database.hpp"
#include "state/app.hpp"
#include "testing/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kivo_desktop {
namespace {

using kivo_core::servers::ServerStore;

// Two servers, 50000 channel messages between them; every 500th mentions the nickname the live
// connections use, so the feed stays below its limit and the search looks at every row.
SharedStore fifty_thousand(const std::filesystem::path& path) {
  auto store = ServerStore::open_seeded(path, "bench");
  must(bool(store), "open");
  auto& db = store->connection();
  must(bool(db.execute("INSERT INTO servers (id, name, host, port, nickname, tls, autoconnect) "
                       "VALUES (2, 'work', 'irc.example.org', 6697, 'kivo', 1, 0)")),
       "second server");
  must(bool(db.execute("BEGIN")), "begin");
  must(bool(db.execute(
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) "
           "INSERT INTO messages (server_id, buffer, sender, text, created_at) "
           "SELECT 1 + i % 2, '#chan' || (i % 7), 'nick' || (i % 40), "
           "CASE WHEN i % 500 = 0 THEN 'kivo_away: are you there? ' ELSE '' END || "
           "'message ' || i || ' with \x02some\x02 ordinary chat text, see https://example.org/' || i, "
           "1700000000 + i FROM n")),
       "messages");
  must(bool(db.execute("COMMIT")), "commit");
  return share_store(std::move(*store));
}

void BM_ListMentions_50k(benchmark::State& state) {
  kivo_testing::TempDir dir("kivo-bench-");
  const auto path = dir.path() / "profile.db";
  App app(AppInfo{"0.0.0"}, ShellPorts{},
          std::make_unique<Profile>(path, "xx.kivo.client", kivo_core::SharedGeneral(), fifty_thousand(path)));
  for (const std::int64_t id : {1, 2}) {
    auto journal = kivo_core::journal::Core::create(
        kivo_core::journal::ConnectionState::initial("kivo_away", kivo_core::Casemapping()));
    (*app.sessions.lock())->emplace(id, SessionEntry{nullptr, journal});
  }
  Dispatcher dispatcher(app, program_registry());
  std::size_t bytes = 0;
  for (auto _ : state) {
    Answer answer;
    const bool handled = dispatcher.dispatch("list_mentions", "{}", [&](Answer a) { answer = std::move(a); });
    must(handled && answer, "answer");
    bytes = answer->size();
    benchmark::DoNotOptimize(answer);
  }
  must(bytes > 100 * 100, "a hundred mentions");
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * 50000);
}
BENCHMARK(BM_ListMentions_50k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kivo_desktop
