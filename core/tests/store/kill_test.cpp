// A writer killed without warning in the middle of its appends leaves a profile that opens,
// passes SQLite's integrity check and holds every append it had reported as stored.

#include "servers/store/database.hpp"
#include "store_fixture.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <random>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace kivo_core::servers {
namespace {

using testing::query_int;
using testing::query_text;

// Appends until killed; writes the id of each stored append to `out` once the append returned.
[[noreturn]] void append_forever(const std::filesystem::path& path, int out) {
  auto store = ServerStore::open(path);
  if (!store) _exit(2);
  for (std::int64_t i = 0;; ++i) {
    const std::string n = std::to_string(i);
    auto r = store->append_received(1, i % 3 == 0 ? "#Lobby" : "#other", "bob", "message " + n, std::nullopt,
                                    "msg-" + n + "-" + std::to_string(::getpid()));
    if (!r || r->kind != Received::Kind::stored) _exit(3);
    if (i % 50 == 0 && !store->set_buffer_closed(1, "#Lobby", true)) _exit(4);
    if (::write(out, &r->id, sizeof r->id) != static_cast<ssize_t>(sizeof r->id)) _exit(5);
  }
}

// Starts a writer, lets it store at least `min_acks` messages and a little more, kills it and
// returns the ids it acknowledged.
std::vector<std::int64_t> run_and_kill(const std::filesystem::path& path, std::size_t min_acks,
                                       std::chrono::microseconds extra) {
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    append_forever(path, fds[1]);
  }
  ::close(fds[1]);

  std::vector<std::int64_t> acked;
  std::string pending;
  bool killed = false;
  const auto read_some = [&] {
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) return false;
    pending.append(buf, static_cast<std::size_t>(n));
    while (pending.size() >= sizeof(std::int64_t)) {
      std::int64_t id;
      std::memcpy(&id, pending.data(), sizeof id);
      acked.push_back(id);
      pending.erase(0, sizeof id);
    }
    return true;
  };
  while (acked.size() < min_acks && read_some()) {
  }
  if (acked.size() >= min_acks) {
    std::this_thread::sleep_for(extra);
    ::kill(pid, SIGKILL);
    killed = true;
  }
  while (read_some()) {
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(killed) << "the writer stopped by itself with status " << status;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  return acked;
}

TEST(KillTest, EveryAcknowledgedAppendSurvivesSigkill) {
  testing::TempDir dir;
  const auto path = dir.path() / "profile.db";
  {
    auto store = ServerStore::open(path);
    ASSERT_TRUE(store) << store.error();
    testing::exec(store->connection(),
                  "INSERT INTO servers (id, name, host, port, nickname, tls, autoconnect) "
                  "VALUES (1, 'net', 'irc.example.net', 6697, 'me', 1, 0)");
  }

  std::mt19937 random(12345);
  std::vector<std::int64_t> all;
  for (int round = 0; round < 6; ++round) {
    const auto extra = std::chrono::microseconds(random() % 20000);
    const auto acked = run_and_kill(path, 100, extra);
    ASSERT_GE(acked.size(), 100u);
    all.insert(all.end(), acked.begin(), acked.end());

    // Every round starts from what the last one left behind, a hot journal included.
    auto store = ServerStore::open(path);
    ASSERT_TRUE(store) << "round " << round << ": " << store.error();
    Connection& db = store->connection();
    EXPECT_EQ(query_text(db, "PRAGMA integrity_check"), "ok") << "round " << round;
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
    for (const std::int64_t id : all) {
      auto stmt = db.prepare("SELECT count(*) FROM messages WHERE id=?1", id);
      ASSERT_TRUE(stmt && stmt->single_row());
      ASSERT_EQ(*stmt->integer(0), 1) << "acknowledged message " << id << " is missing after round " << round;
    }
  }
}

}  // namespace
}  // namespace kivo_core::servers
