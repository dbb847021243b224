// A server's case mapping changes over a profile holding 100000 of its messages: every stored
// buffer key is folded anew in one transaction.

#include "servers/store/database.hpp"
#include "testing/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

using kivo_core::Casemapping;
using kivo_core::servers::ServerStore;
using kivo_testing::TempDir;

// A set-up step that fails stops the benchmark, saying why.
void run(ServerStore& store, std::string_view sql) {
  if (auto ran = store.connection().execute(sql); !ran) {
    std::fprintf(stderr, "set-up failed: %s\n", ran.error().diagnostic().c_str());
    std::abort();
  }
}

// Server 1 holds 100000 messages in 200 conversations stored under their ascii keys "#chan[n]",
// a draft, a closed mark and a display name for each; server 2 holds 20000 messages in the same
// conversations and is not touched by the change.
void build(const std::filesystem::path& path) {
  // Opening a path that does not exist yet also gives the tables that the inserts below rely on.
  // The store closes when this function returns, so the file is later copied with no connection
  // open on it.
  auto opened = ServerStore::open(path);
  if (!opened) std::abort();
  ServerStore& store = *opened;
  // One transaction around all the inserts, so that the rows are committed once and not statement
  // by statement.
  run(store, "BEGIN");
  run(store, "INSERT INTO servers (id, name, host, port, nickname, tls, autoconnect, casemapping) VALUES "
             "(1, 'net', 'irc.example.net', 6697, 'me', 1, 0, 'ascii'), "
             "(2, 'other', 'irc.example.org', 6697, 'me', 1, 0, 'ascii')");
  // i runs from 0 to 99999 and i % 200 picks the conversation, so each of the 200 gets 500
  // messages, spread evenly through the table rather than lying together.
  run(store, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
             "INSERT INTO messages (server_id, buffer, sender, text, created_at, msgid) "
             "SELECT 1, '#chan[' || (i % 200) || ']', 'nick' || (i % 40), 'message number ' || i || ' with some chat "
             "text', 1700000000 + i, 'm' || i FROM n");
  run(store, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19999) "
             "INSERT INTO messages (server_id, buffer, sender, text, created_at) "
             "SELECT 2, '#chan[' || (i % 200) || ']', 'nick', 'text', 1700000000 + i FROM n");
  run(store, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199) "
             "INSERT INTO drafts (server_id, buffer, text) SELECT 1, '#chan[' || i || ']', 'draft ' || i FROM n");
  // Builds one JSON value keyed by server id: {"1":["#chan[0]","#chan[1]",...]} up to
  // "#chan[199]". The keys must be spelled exactly as in the messages table, since they stand for
  // the same conversations.
  run(store, "INSERT INTO settings (name, value) SELECT 'closed_buffers', '{\"1\":[' || group_concat('\"#chan[' || i || "
             "']\"') || ']}' FROM (WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199) "
             "SELECT i FROM n)");
  // Here each key maps to its display name, as in {"1":{"#chan[0]":"#Chan[0]",...}}. The capital C
  // makes the name differ from its folded key.
  run(store, "INSERT INTO settings (name, value) SELECT 'buffer_names', '{\"1\":{' || group_concat('\"#chan[' || i || "
             "']\":\"#Chan[' || i || ']\"') || '}}' FROM (WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 "
             "FROM n WHERE i < 199) SELECT i FROM n)");
  run(store, "COMMIT");
}

void BM_SetCasemapping_100k(benchmark::State& state) {
  TempDir dir("kivo-bench-");
  // The change can be measured only once per file, because afterwards the keys are already folded.
  // The pristine file is therefore built once and copied over the working one before each round.
  const auto pristine = dir.path() / "pristine.db";
  const auto path = dir.path() / "profile.db";
  build(pristine);
  std::int64_t changed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(pristine, path, std::filesystem::copy_options::overwrite_existing);
    // Lives inside the loop body, so the store is closed before the next round overwrites its
    // file.
    std::optional<ServerStore> store;
    if (auto opened = ServerStore::open(path)) store.emplace(std::move(*opened));
    else std::abort();
    state.ResumeTiming();

    // Under rfc1459 the brackets fold to braces, so "#chan[7]" becomes "#chan{7}". Ascii leaves
    // them alone, which means that every key of server 1 has to change.
    auto r = store->set_casemapping(1, Casemapping::rfc1459);
    if (!r) state.SkipWithError(r.error().diagnostic().c_str());

    state.PauseTiming();
    // Any key of server 1 that still has an opening bracket was missed; in SQLite's LIKE the
    // bracket is an ordinary character. The statement is declared after the store and so is
    // destroyed before it.
    auto left = store->connection().prepare(
        "SELECT count(*) FROM messages WHERE server_id=1 AND buffer LIKE '%[%'");
    if (!left || !left->single_row() || *left->integer(0) != 0) state.SkipWithError("keys were not folded");
    // Counts messages only; the drafts, closed marks and display names rewritten along with them
    // are not in the items per second.
    changed += 100000;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(changed);
}
BENCHMARK(BM_SetCasemapping_100k)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
