// A server deleted in steps: a process killed between two steps leaves the server in no list,
// and the steps of the next open finish its deletion.

#include "servers/store/database.hpp"
#include "store_fixture.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace kivo_core::servers {
namespace {

using testing::exec;
using testing::query_int;

// Removes server 1 without its history, reports the commit and each step on `out`, and steps
// on, ten messages a step, until killed.
[[noreturn]] void remove_in_steps(const std::filesystem::path& path, int out) {
  auto store = ServerStore::open(path);
  if (!store || !store->remove(1, false, true)) _exit(2);
  for (;;) {
    const char step = 's';
    if (::write(out, &step, 1) != 1) _exit(3);
    auto more = store->continue_deletion(10);
    if (!more) _exit(4);
    if (!*more) _exit(5);  // finished: the test wanted it killed half-way
    ::usleep(2000);
  }
}

TEST(DeletionInSteps, AKillBetweenStepsHidesTheServerAndTheNextOpenFinishesIt) {
  testing::TempDir dir;
  const auto path = dir.path() / "profile.db";
  {
    auto store = ServerStore::open(path);
    ASSERT_TRUE(store) << store.error();
    for (const char* name : {"gone", "kept"}) ASSERT_TRUE(store->add({name, "irc.example.net", 6697, "me", true, false}));
    exec(store->connection(),
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) INSERT INTO messages "
         "(server_id, buffer, sender, text, created_at) SELECT 1 + (i % 5 = 0), '#a', 'bob', 'line', i FROM n");
    exec(store->connection(), "INSERT INTO drafts VALUES (1, '#a', 'half')");
  }

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    remove_in_steps(path, fds[1]);
  }
  ::close(fds[1]);
  char step = 0;
  for (int seen = 0; seen < 20 && ::read(fds[0], &step, 1) == 1;) ++seen;
  ::kill(pid, SIGKILL);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the removal ended by itself with status " << status;

  auto store = ServerStore::open(path);
  ASSERT_TRUE(store) << store.error();
  Connection& db = store->connection();
  const auto left = query_int(db, "SELECT count(*) FROM messages WHERE server_id=1");
  EXPECT_GT(left, 0) << "killed half-way";
  EXPECT_LT(left, 4000);
  EXPECT_EQ(store->list()->size(), 1u);
  EXPECT_EQ(store->list()->front().name, "kept");
  EXPECT_TRUE(store->archived()->empty());
  EXPECT_EQ(*store->servers_being_deleted(), std::vector<std::int64_t>{1});

  for (int steps = 0;; ++steps) {
    ASSERT_LT(steps, 100);
    auto more = store->continue_deletion(100);
    ASSERT_TRUE(more) << more.error();
    if (!*more) break;
  }
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM servers"), 1);
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM messages WHERE server_id=1"), 0);
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM drafts"), 0);
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM messages"), 1000);
  EXPECT_TRUE(store->servers_being_deleted()->empty());
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM removed_servers WHERE id=1 AND credentials_pending=1"), 1);
}

}  // namespace
}  // namespace kivo_core::servers
