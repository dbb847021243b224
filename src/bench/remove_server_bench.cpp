// Removing a server whose profile holds a million stored messages, through the dispatcher. The
// command keeps `Sessions` locked from before the store change until its entries are taken, so
// its time is how long every connect, disconnect and session command of the program may wait.
// The history itself is deleted afterwards in steps: its time, and the answers of a command
// asked again and again meanwhile (median, 99th percentile, slowest), are the counters.
// Each iteration starts from a copy of one prepared profile; the copying is not timed, closing
// the profile afterwards is.

#include "bench_checks.hpp"
#include "dispatch/dispatcher.hpp"
#include "samples.hpp"
#include "servers/store/database.hpp"
#include "state/app.hpp"
#include "tasks/runtime.hpp"
#include "testing/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace kivo_desktop {
namespace {

using kivo_core::servers::ServerStore;

constexpr std::int64_t stored_messages = 1'000'000;
using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Writes the file's pages to the disk now.
void flush(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  must(fd >= 0 && ::fsync(fd) == 0, "flush the copy");
  ::close(fd);
}

// Server 1 with every message over 100 conversations, and server 2 beside it with none.
void prepare_profile(const std::filesystem::path& path) {
  auto store = ServerStore::open(path);
  must(bool(store), "open");
  for (const char* name : {"removed", "kept"}) must(bool(store->add({name, "irc.example.net", 6697, "me", true, false})), "add");
  auto& db = store->connection();
  must(bool(db.execute("BEGIN")), "begin");
  auto insert = db.prepare(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) INSERT INTO messages (server_id, "
      "buffer, sender, text, created_at) SELECT 1, '#channel-' || (i % 100), 'alice', 'a message of ordinary length "
      "for a chat line', 1767225600 + i FROM n",
      stored_messages);
  must(insert && insert->run(), "insert");
  must(bool(db.execute("COMMIT")), "commit");
}

void BM_RemoveServer_MillionMessages(benchmark::State& state) {
  const bool keep_history = state.range(0) != 0;
  kivo_testing::TempDir dir("kivo-bench-");
  const auto prepared = dir.path() / "prepared.db";
  prepare_profile(prepared);
  Runtime runtime(2, 2);
  const std::string arguments =
      std::string(R"({"id":1,"keepHistory":)") + (keep_history ? "true" : "false") + R"(,"confirmed":true})";

  double deletion_ms = 0;
  std::vector<double> answers_ms;
  for (auto _ : state) {
    state.PauseTiming();
    const auto path = dir.path() / "profile.db";
    std::filesystem::remove(path);
    std::filesystem::copy_file(prepared, path);
    flush(path);  // the copy's own write-back is no part of the removal
    auto store = ServerStore::open(path);
    must(bool(store), "open copy");
    App app(AppInfo{"0.0.0"}, ShellPorts{},
            std::make_unique<Profile>(path, "xx.kivo.client", kivo_core::SharedGeneral(), share_store(std::move(*store))));
    app.runtime = &runtime;
    Dispatcher dispatcher(app, program_registry());
    std::promise<Answer> answer;
    state.ResumeTiming();

    must(dispatcher.dispatch("remove_server", arguments, [&](Answer a) { answer.set_value(std::move(a)); }), "dispatch");
    const Answer got = answer.get_future().get();
    must(bool(got), "removed");

    // Untimed: the deletion in steps behind the answer, while another command that takes the
    // store asks again and again; its slowest answer is how long the program may wait meanwhile.
    state.PauseTiming();
    const auto started = Clock::now();
    while (app.server_deletions.running()) {
      const auto asked = Clock::now();
      bool listed = false;  // a synchronous command: answered before dispatch returns
      must(dispatcher.dispatch("list_servers", "{}", [&](Answer a) { listed = bool(a); }) && listed, "list_servers");
      answers_ms.push_back(milliseconds(Clock::now() - asked));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    deletion_ms = std::max(deletion_ms, milliseconds(Clock::now() - started));
    state.ResumeTiming();
  }
  state.counters["messages"] = static_cast<double>(stored_messages);
  state.counters["deletion_ms"] = deletion_ms;
  state.counters["slowest_answer_ms"] = answers_ms.empty() ? 0 : *std::max_element(answers_ms.begin(), answers_ms.end());
  state.counters["answer_p50_ms"] = percentile(answers_ms, 0.50);
  state.counters["answer_p99_ms"] = percentile(answers_ms, 0.99);
}
BENCHMARK(BM_RemoveServer_MillionMessages)->Arg(0)->Arg(1)->ArgName("keepHistory")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace kivo_desktop
