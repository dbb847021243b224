// Chat history through a whole session against the scripted server: the TARGETS query at the
// end of the message of the day, the queued conversations one at a time with their pages, a
// FAIL, a channel on join, and the history cursor asked on the blocking pool only.
#include "testing/session_harness.hpp"

#include "server_time.hpp"

#include <boost/asio/post.hpp>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

using namespace kivo_core;
using namespace kivo_core::irc;
using namespace kivo_testing;
using namespace session_harness;
using namespace std::chrono_literals;

namespace {

const std::string kCaps = "batch draft/chathistory server-time message-tags";

// A thread-safe cursor with fixed answers that notes each name and the thread that asked.
struct Cursor {
  std::map<std::string, std::optional<HistoryFrom>> answers;
  mutable std::mutex mutex;
  std::vector<std::string> asked;
  std::vector<std::thread::id> threads;

  std::shared_ptr<const HistoryCallback> callback() {
    return std::make_shared<const HistoryCallback>([this](std::string_view name) -> std::optional<HistoryFrom> {
      std::lock_guard lock(mutex);
      asked.emplace_back(name);
      threads.push_back(std::this_thread::get_id());
      const auto it = answers.find(std::string(name));
      return it == answers.end() ? std::nullopt : it->second;
    });
  }
};

std::thread::id pool_thread(asio::thread_pool& pool) {
  std::promise<std::thread::id> id;
  asio::post(pool, [&] { id.set_value(std::this_thread::get_id()); });
  return id.get_future().get();
}

TEST(HistorySession, TargetsQueuePagesFailAndAChannelOnJoinWithTheCursorOnTheBlockingPool) {
  const std::int64_t stored = *server_time::parse("2026-01-01T00:00:00.000Z");
  FakeIrcServer server;
  server.add_connection(with(
      opening(),
      {send(":irc.test CAP * LS :" + kCaps), expect("CAP REQ :" + kCaps), send(":irc.test CAP kivo ACK :" + kCaps),
       expect("CAP END"), send(":irc.test 001 kivo :Hi"), expect("WHO kivo"),
       send(":irc.test 005 kivo CHATHISTORY=2 MSGREFTYPES=timestamp,msgid :are supported"),
       send(":irc.test 376 kivo :End of MOTD"),
       expect_match("CHATHISTORY TARGETS timestamp=*Z timestamp=*Z 2"),
       send(":irc.test BATCH +t draft/chathistory-targets"),
       send("@batch=t :irc.test CHATHISTORY TARGETS alice 2026-01-02T00:00:00.000Z"),
       send("@batch=t :irc.test CHATHISTORY TARGETS #chan 2026-01-02T00:00:00.000Z"),
       send("@batch=t :irc.test CHATHISTORY TARGETS bob 2026-01-02T00:00:00.000Z"),
       send("@batch=t :irc.test CHATHISTORY TARGETS carol 2026-01-02T00:00:00.000Z"),
       send(":irc.test BATCH -t"),
       // One queued conversation at a time; a full page continues from its last message id.
       expect("CHATHISTORY AFTER alice timestamp=2025-12-31T23:59:59.999Z 2"),
       send(":irc.test BATCH +p1 chathistory alice"),
       send("@batch=p1;time=2026-01-01T10:00:00.000Z;msgid=a1 :alice!a@h PRIVMSG kivo :one"),
       send("@batch=p1;time=2026-01-01T10:00:01.000Z;msgid=a2 :alice!a@h PRIVMSG kivo :two"),
       send(":irc.test BATCH -p1"),
       expect("CHATHISTORY AFTER alice msgid=a2 2"),
       send(":irc.test BATCH +p2 chathistory alice"),
       send("@batch=p2;time=2026-01-01T10:00:02.000Z;msgid=a3 :alice!a@h PRIVMSG kivo :three"),
       send(":irc.test BATCH -p2"),
       expect("CHATHISTORY LATEST bob * 2"),
       send("FAIL CHATHISTORY INVALID_TARGET bob :No such nick"),
       expect("CHATHISTORY AFTER carol timestamp=2025-12-31T23:59:59.999Z 2"),
       send(":irc.test BATCH +p3 chathistory carol"),
       send(":irc.test BATCH -p3"),
       // A channel is asked for as it is joined.
       send(":kivo!k@h JOIN #chan"), expect("WHO #chan"),
       expect("CHATHISTORY AFTER #chan timestamp=2025-12-31T23:59:59.999Z 2"),
       send("@time=2026-01-01T11:00:00.000Z :bob!b@h PRIVMSG #chan :live"), send("ERROR :bye"), expect_closed()}));

  Cursor cursor;
  cursor.answers = {{"*", HistoryFrom{}},
                    {"alice", HistoryFrom{stored}},
                    {"bob", HistoryFrom{}},
                    {"carol", HistoryFrom{stored}},
                    {"#chan", HistoryFrom{stored}}};
  Harness h;
  h.limits.paced_interval = 30s;  // no MODE #chan before the end
  ConnectionConfig config = h.config(server.port());
  config.history_callback = cursor.callback();
  auto [session, events] = h.start(std::move(config));

  EXPECT_EQ(h.drain(events), (std::vector<std::string>{
                                 "connected",
                                 "message: kivo one",
                                 "message: kivo two",
                                 "message: kivo three",
                                 "joined",
                                 "message: #chan live",
                                 kLost + "The server closed the connection: bye",
                             }));
  EXPECT_EQ(server.finish(), kNoFailures);

  const auto pool_id = pool_thread(h.pool);
  std::lock_guard lock(cursor.mutex);
  EXPECT_EQ(cursor.asked, (std::vector<std::string>{"*", "alice", "bob", "carol", "#chan"}));
  ASSERT_EQ(cursor.threads.size(), 5u);
  for (const auto& id : cursor.threads) {
    EXPECT_EQ(id, pool_id);
    EXPECT_NE(id, std::this_thread::get_id());  // the session's own thread runs the test
  }
}

}  // namespace
