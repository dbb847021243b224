// A recorder killed without warning in the middle of a flood: the profile opens, passes SQLite's
// integrity check, and holds every message and history line that was published with an id.

#include "connection/recorder.hpp"
#include "servers/store/database.hpp"

#include "testing/sql.hpp"
#include "testing/temp_dir.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace asio = boost::asio;
namespace ev = kivo_core::irc::events;
using kivo_core::irc::Event;

// Floods a recorder until killed; writes the stored id of every published journal event to `out`.
[[noreturn]] void record_forever(const std::filesystem::path& path, int out) {
  // Runs in the forked child, so it leaves through _exit, which skips the exit handlers and stdio
  // buffers copied from the test process. The codes 2 to 6 tell the failures apart in the status
  // the parent prints.
  auto opened = kivo_core::servers::ServerStore::open(path);
  if (!opened) _exit(2);
  auto store = std::make_shared<kivo_core::Guarded<kivo_core::servers::ServerStore>>(std::in_place, std::move(*opened));
  asio::io_context io;
  // The pool is created after the fork, since a fork carries over only the calling thread.
  asio::thread_pool pool(1);
  auto [sender, receiver] = kivo_core::runtime::channel<Event>(io.get_executor(), 256);
  auto journal = kivo_core::connection::record_events({io.get_executor(), &pool}, store, 1, "me", std::move(receiver),
                                                      kivo_core::SharedGeneral());
  // Subscribed before the first event is sent, so no id is published unseen.
  auto subscription = journal->subscribe(4096).subscription;
  // Needs a thread of its own: wait_batch blocks, and io.run below occupies this one.
  std::thread reader([&] {
    for (;;) {
      auto batch = subscription.wait_batch(1024);
      // A resync or a closed journal ends the child, as ids could then be missing from the pipe.
      if (!batch.is_events()) _exit(3);
      for (const auto& s : batch.events) {
        if (!s.event.stored_id) continue;
        const std::int64_t id = *s.event.stored_id;
        // Written straight to the pipe without a buffer, so an id already written outlives the
        // kill. Eight bytes are within the size a pipe writes atomically, so the parent reads no
        // half id.
        if (::write(out, &id, sizeof id) != static_cast<ssize_t>(sizeof id)) _exit(4);
      }
    }
  });
  asio::co_spawn(io, [&sender = sender]() -> asio::awaitable<void> {
    Event joined = ev::Joined{"#kivo"};
    if (co_await sender.send(std::move(joined))) _exit(5);
    for (std::int64_t i = 0;; ++i) {
      const std::string n = std::to_string(i);
      Event e = ev::Message{"bob", "#kivo", "line " + n, std::nullopt, "m" + n, false};
      // Every tenth event is a join, which leaves a history line. The message ids differ, so no
      // message is dropped as a duplicate.
      if (i % 10 == 0) e = ev::MemberJoined{"#kivo", kivo_core::irc::Member{"u" + n, "", "", "", false, false, ""}};
      if (co_await sender.send(std::move(e))) _exit(5);
    }
  }, asio::detached);
  io.run();
  _exit(6);
}

TEST(RecorderKill, EveryMessagePublishedWithAnIdSurvives) {
  kivo_testing::TempDir dir;
  const auto path = dir.path() / "profile.db";
  {
    // The block closes this connection before the fork; an open SQLite connection must not be
    // carried into a child process.
    auto store = kivo_core::servers::ServerStore::open(path);
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(store->connection().execute(
        "INSERT INTO servers (id, name, host, port, nickname, tls, autoconnect) VALUES (1, 'net', 'h', 1, 'me', 0, 0)"));
  }
  // The parent closes its copy of the write end after the fork. Otherwise the read loop after the
  // kill would never see the end of the pipe.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0) << std::strerror(errno);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    // Does not return, so the child never reaches the parent's part of the test.
    record_forever(path, fds[1]);
  }
  ::close(fds[1]);

  // Let it publish a few bursts, then kill it in the middle of the next ones.
  std::vector<std::int64_t> ids;
  std::int64_t id = 0;
  while (ids.size() < 1000 && ::read(fds[0], &id, sizeof id) == static_cast<ssize_t>(sizeof id)) ids.push_back(id);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // False if the child left through one of its own exits instead of the signal.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the recorder ended by itself: " << status;
  while (::read(fds[0], &id, sizeof id) == static_cast<ssize_t>(sizeof id)) ids.push_back(id);
  ::close(fds[0]);
  ASSERT_GE(ids.size(), 1000U);

  auto store = kivo_core::servers::ServerStore::open(path);
  ASSERT_TRUE(store) << store.error();
  auto& db = store->connection();
  EXPECT_EQ(kivo_testing::query_text(db, "PRAGMA integrity_check"), "ok");
  // A temporary table belongs to this connection alone and adds nothing to the profile.
  ASSERT_TRUE(db.execute("CREATE TEMP TABLE published(id INTEGER PRIMARY KEY)"));
  for (const std::int64_t published : ids) {
    auto stmt = db.prepare("INSERT OR IGNORE INTO temp.published VALUES (?1)", published);
    ASSERT_TRUE(stmt && stmt->run());
  }
  // Checks one direction only: rows committed but not yet published when the kill came are
  // allowed.
  EXPECT_EQ(kivo_testing::query_int(db, "SELECT count(*) FROM temp.published WHERE id NOT IN (SELECT id FROM messages)"),
            0);
  // History lines were among them.
  EXPECT_GT(kivo_testing::query_int(db, "SELECT count(*) FROM temp.published JOIN messages USING (id) WHERE sender='*'"),
            0);
}

}  // namespace
