// The cost of one synchronous command through the dispatcher: name lookup, argument decoding,
// the store call under its lock and the answer's JSON.

#include "bench_checks.hpp"
#include "dispatch/command_table.hpp"
#include "dispatch/dispatcher.hpp"
#include "servers/store/database.hpp"
#include "state/app.hpp"
#include "testing/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace kivo_desktop {
namespace {

using kivo_core::servers::ServerStore;

// `conversations` conversations of the seeded server, one message each.
SharedStore profile_with(const std::filesystem::path& path, int conversations) {
  auto store = ServerStore::open_seeded(path, "bench");
  must(bool(store), "open");
  auto& db = store->connection();
  // One transaction holds all the inserts, so SQLite commits once and not after each row.
  must(bool(db.execute("BEGIN")), "begin");
  for (int i = 0; i < conversations; ++i) {
    // Each row gets its own buffer name and a time one second later: row 0 is "#channel-0" at
    // 1767225600, row 999 "#channel-999" at 1767226599.
    auto insert = db.prepare_cached(
        "INSERT INTO messages (server_id, buffer, sender, text, created_at) VALUES (1, ?1, 'alice', 'hello', ?2)",
        "#channel-" + std::to_string(i), std::int64_t{1767225600 + i});
    must(insert && insert->run(), "insert");
  }
  must(bool(db.execute("COMMIT")), "commit");
  // `db` refers into the store that is moved away here, so nothing may use it afterwards.
  return share_store(std::move(*store));
}

void BM_DispatchSync_ListBuffers(benchmark::State& state) {
  // Declared before the app, so that the folder outlives the app and its open profile.
  kivo_testing::TempDir dir("kivo-bench-");
  const auto path = dir.path() / "profile.db";
  App app(AppInfo{"0.0.0"}, ShellPorts{},
          std::make_unique<Profile>(path, "xx.kivo.client", kivo_core::SharedGeneral(), profile_with(path, 1000)));
  Dispatcher dispatcher(app, program_registry());
  std::size_t bytes = 0;
  for (auto _ : state) {
    Answer answer;
    // The callback writes to a local of this round, which works because the command answers before
    // `dispatch` returns.
    const bool handled = dispatcher.dispatch("list_buffers", R"({"id":1})", [&](Answer a) { answer = std::move(a); });
    // An answer of 1000 bytes or fewer stops the run, so an empty list is not timed as a success.
    must(handled && answer && answer->size() > 1000, "answer");
    bytes = answer->size();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DispatchSync_ListBuffers)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kivo_desktop
