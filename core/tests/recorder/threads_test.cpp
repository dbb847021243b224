// The recorder on many threads, as the program runs it: the task runtime and the blocking pool
// each a pool of threads. Bursts of one event make every event a hand-over between the two, so
// a hand-over that frees what the other side still uses, or two waits of one race completing on
// two threads, shows up under the sanitizers within one run.

#include "connection/recorder.hpp"
#include "servers/store/database.hpp"

#include "testing/sql.hpp"
#include "testing/temp_dir.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

namespace asio = boost::asio;
namespace ev = kivo_core::irc::events;
using kivo_core::irc::Event;

constexpr int events_sent = 10'000;

TEST(RecorderOnThreads, EveryHandOverOfAFloodIsStoredAndPublishedInOrder) {
  kivo_testing::TempDir dir;
  auto opened = kivo_core::servers::ServerStore::open(dir.path() / "profile.db");
  ASSERT_TRUE(opened) << opened.error();
  auto store = std::make_shared<kivo_core::Guarded<kivo_core::servers::ServerStore>>(std::in_place, std::move(*opened));
  kivo_testing::exec((**store->lock()).connection(),
                     "INSERT INTO servers (id, name, host, port, nickname, tls, autoconnect) "
                     "VALUES (1, 'net', 'irc.example.net', 6697, 'me', 1, 0)");
  // What is measured is the hand-over, not the disk: commits here need not reach it.
  kivo_testing::exec((**store->lock()).connection(), "PRAGMA synchronous=OFF");

  asio::thread_pool tasks(8);
  asio::thread_pool blocking(8);
  auto [sender, receiver] = kivo_core::runtime::channel<Event>(asio::make_strand(tasks.get_executor()), 256);
  kivo_core::connection::RecorderRuntime runtime{tasks.get_executor(), &blocking,
                                                 kivo_core::connection::system_now_ms, {}};
  runtime.limits.events = 1;
  auto journal = kivo_core::connection::record_events(runtime, store, 1, "me", std::move(receiver),
                                                      kivo_core::SharedGeneral());
  auto subscription = journal->subscribe(1'000'000).subscription;

  asio::co_spawn(asio::make_strand(tasks.get_executor()),
                 [sender = std::move(sender)]() mutable -> asio::awaitable<void> {
                   for (int i = 0; i < events_sent; ++i) {
                     Event e = ev::Message{"bob", "#kivo", "line " + std::to_string(i), std::nullopt,
                                           "m" + std::to_string(i), false};
                     if (co_await sender.send(std::move(e))) co_return;
                   }
                 },
                 asio::detached);

  int next = 0;
  bool closed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    auto batch = subscription.wait_batch(4096);
    ASSERT_FALSE(batch.is_resync());
    closed = batch.is_closed();
    for (const auto& s : batch.events) {
      const auto* m = s.event.event.get_if<ev::Message>();
      if (m == nullptr) continue;
      ASSERT_EQ(m->text, "line " + std::to_string(next)) << "published out of order";
      ASSERT_TRUE(s.event.stored_id) << m->text;
      ++next;
    }
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(next, events_sent);
  auto count = (**store->lock()).connection().prepare("SELECT count(*) FROM messages");
  ASSERT_TRUE(count && *count->step());
  EXPECT_EQ(*count->integer(0), events_sent);
  tasks.join();
  blocking.join();
}

}  // namespace
