// A busy channel while storing: the session keeps reading, so a server PING that follows a flood
// of messages is answered within a second, and every message of the flood is stored.

#include "connection/recorder.hpp"
#include "servers/store/database.hpp"

#include "testing/fake_irc_server.hpp"
#include "testing/session_harness.hpp"
#include "testing/sql.hpp"
#include "testing/temp_dir.hpp"
#include "testing/thread_sanitizer.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kivo_testing;
using namespace std::chrono_literals;

// Far more than a recorder that commits each message on its own stores in a second.
constexpr int flood_lines = 1000;

TEST(FloodWhileStoring, APingAfterTheFloodIsAnsweredWithinOneSecond) {
  std::string flood;
  for (int i = 0; i < flood_lines; ++i)
    flood += ":alice!a@example.org PRIVMSG #kivo :line " + std::to_string(i) + "\r\n";
  // Under ThreadSanitizer the whole program runs several times slower; the deadline grows with it.
  FakeIrcServer server(FakeIrcServer::Options{.expect_timeout = 1000ms * thread_sanitizer_slowdown});
  server.add_connection(session_harness::registered(
      "", {send_raw(flood), send("PING :after-flood"), expect("PONG :after-flood"), send("ERROR :done"), expect_closed()}));

  TempDir dir;
  auto opened = kivo_core::servers::ServerStore::open(dir.path() / "profile.db");
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_TRUE(opened->connection().execute(
      "INSERT INTO servers (id, name, host, port, nickname, tls, autoconnect) VALUES (1, 'net', 'h', 1, 'kivo', 0, 0)"));
  auto store = std::make_shared<kivo_core::Guarded<kivo_core::servers::ServerStore>>(std::in_place, std::move(*opened));

  session_harness::Harness h;
  auto [session, events] = h.start(h.config(server.port()));
  auto journal = kivo_core::connection::record_events({h.context.get_executor(), &h.pool}, store, 1, "kivo",
                                                      std::move(events), kivo_core::SharedGeneral());
  h.context.run_for(30s);
  ASSERT_TRUE(journal->is_closed());
  EXPECT_EQ(server.finish(), session_harness::kNoFailures);
  auto guard = store->lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ(query_int((*guard)->connection(), "SELECT count(*) FROM messages WHERE buffer='#kivo'"), flood_lines);
}

}  // namespace
