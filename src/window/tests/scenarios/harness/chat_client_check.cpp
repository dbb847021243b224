// The other person's wait for a member ends at that member's join, not at a line from an
// earlier connection of the same nickname that was in the channel when the wait began: a
// scenario run again in one process removes the earlier run's server, whose connection leaves
// just before the new one joins.

#include "chat_client.hpp"
#include "irc_server.hpp"
#include "scenario_test.hpp"

#include <memory>

namespace kivo_scenarios {
namespace {

class ChatClientCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IrcServer::available()) GTEST_SKIP() << "inspircd is not installed";
  }
  static std::uint16_t port() { return IrcServer::shared().port(); }
};

TEST_F(ChatClientCheck, WaitingForAMemberEndsAtItsJoinAndNotAtAnEarlierOnesLeaving) {
  // quits: the earlier connection quits and a new one of its nickname joins; else the member
  // parts and joins again on its one connection.
  for (const bool quits : {false, true}) {
    SCOPED_TRACE(quits ? "a new connection after a quit" : "a join after a part");
    const std::string n = fresh_suffix();
    const std::string channel = "#member" + n;
    const std::string nickname = "member" + n;
    auto earlier = std::make_unique<ChatClient>(port(), nickname);
    earlier->join(channel);
    ChatClient watcher(port(), "watcher" + n);
    watcher.join(channel);  // the member list names the earlier connection
    std::unique_ptr<ChatClient> later;
    if (quits) {
      ChatClient witness(port(), "witness" + n);
      witness.join(channel);
      earlier.reset();
      witness.wait_for(":" + nickname + "!");  // the quit: the nickname is free again
      later = std::make_unique<ChatClient>(port(), nickname);
      later->join(channel);
    } else {
      earlier->send("PART " + channel);
      earlier->join(channel);
    }
    // Both the leaving and the join wait unread on the watcher's connection.
    watcher.wait_for_member(channel, nickname);
    const std::string& last = watcher.received().back();
    EXPECT_EQ(last.rfind(":" + nickname + "!", 0), 0U) << last;
    EXPECT_NE(last.find(" JOIN "), std::string::npos) << last;
  }
}

}  // namespace
}  // namespace kivo_scenarios
