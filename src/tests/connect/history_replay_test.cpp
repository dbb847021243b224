// The history replay after a reconnection, against the scripted server, through the connect
// command, the recorder and the profile: a server without message ids replays the newest stored
// second, and its repeat is not stored twice; new lines of the replay and of the live
// conversation, repeated ones included, are stored.

#include "connect_fixture.hpp"

#include "servers/store/database.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kivo_desktop::testing {
namespace {

using kivo_core::servers::ServerStore;
using kivo_core::servers::StoreResult;

const std::string caps = "batch draft/chathistory server-time message-tags";
constexpr std::int64_t stored_at = 1767261600;  // 2026-01-01T10:00:00Z

class HistoryReplayTest : public ConnectAppTest {
 protected:
  // (sender, text) of the conversation's rows in the order stored.
  std::vector<std::pair<std::string, std::string>> conversation(std::int64_t id, std::string_view buffer) {
    auto rows = store_call([&](ServerStore& s) -> StoreResult<std::vector<std::pair<std::string, std::string>>> {
      auto stmt = KIVO_TRY(s.connection().prepare("SELECT sender, text FROM messages WHERE server_id=?1 AND buffer=?2 "
                                                  "ORDER BY id",
                                                  id, buffer));
      std::vector<std::pair<std::string, std::string>> out;
      while (KIVO_TRY(stmt.step())) out.emplace_back(KIVO_TRY(stmt.text(0)), KIVO_TRY(stmt.text(1)));
      return out;
    });
    return rows ? *rows : decltype(conversation(id, buffer)){};
  }
};

TEST_F(HistoryReplayTest, AReplayedLineWithoutMessageIdIsStoredOnce) {
  FakeIrcServer server;
  server.add_connection(with(
      opening(),
      {send(":irc.test CAP * LS :" + caps), expect("CAP REQ :" + caps), send(":irc.test CAP kivo ACK :" + caps),
       expect("CAP END"), send(":irc.test 001 kivo :Hi"), expect("WHO kivo"),
       send(":irc.test 005 kivo CHATHISTORY=10 MSGREFTYPES=timestamp :are supported"),
       send(":irc.test 376 kivo :End of MOTD"), expect_match("CHATHISTORY TARGETS timestamp=*Z timestamp=*Z 10"),
       send(":irc.test BATCH +t draft/chathistory-targets"),
       send("@batch=t :irc.test CHATHISTORY TARGETS alice 2026-01-01T10:00:05.000Z"), send(":irc.test BATCH -t"),
       // A millisecond before the newest stored line: that line comes again, without an id.
       expect("CHATHISTORY AFTER alice timestamp=2026-01-01T09:59:59.999Z 10"),
       send(":irc.test BATCH +p chathistory alice"),
       send("@batch=p;time=2026-01-01T10:00:00.000Z :alice!a@h PRIVMSG kivo :see you"),
       send("@batch=p;time=2026-01-01T10:00:05.000Z :alice!a@h PRIVMSG kivo :are you there?"),
       send(":irc.test BATCH -p"),
       send("@time=2026-01-01T10:00:06.000Z :alice!a@h PRIVMSG kivo :}"),
       send("@time=2026-01-01T10:00:06.000Z :alice!a@h PRIVMSG kivo :}"), expect_closed()}));
  const auto id = add_scripted(server.port());
  ASSERT_TRUE(store_call([&](ServerStore& s) {
    return s.append_received(id, "alice", "alice", "see you", stored_at * 1000, std::nullopt);
  }));

  ASSERT_EQ(value_of(connect(id)), "null");
  // The last line is stored last.
  for (int waited = 0; conversation(id, "alice").size() < 4 && waited < 10000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(value_of(call("disconnect_server", R"({"id":)" + std::to_string(id) + "}")), "null");
  EXPECT_EQ(server.finish(), kNoFailures);
  EXPECT_EQ(conversation(id, "alice"), (std::vector<std::pair<std::string, std::string>>{
                                           {"alice", "see you"}, {"alice", "are you there?"}, {"alice", "}"}, {"alice", "}"}}));
}

}  // namespace
}  // namespace kivo_desktop::testing
