// A person types into the message field: a join, a message, an action, a private message, a
// topic, a new nickname and a part each reach the server (another client sees them), and Up
// brings back the last line sent.

#include "input_bar.hpp"

namespace kivo_scenarios::typing {
namespace {

TEST_F(PageScenario, TypedMessagesAndCommandsReachTheServer) {
  const std::string n = fresh_suffix();
  const std::string me = "typer" + n;
  const std::string server = "Typing " + n;
  connect_and_follow({server, irc().port(), me, {}});
  open_server_view(page(), server);

  join_from_bar(page(), "#a");
  // The channel's first member is its operator: the topic below needs that.
  ChatClient tina(irc().port(), "tina" + n);
  tina.join("#a");

  send_from_bar(page(), "hello from the input bar");
  tina.wait_for_line("PRIVMSG #a :hello from the input bar");
  page().log().wait_for_row("hello from the input bar");
  expect_in_bar(page(), "");

  // Up brings the last line back; Down returns to the empty field.
  page().press("ArrowUp");
  expect_in_bar(page(), "hello from the input bar");
  page().press("ArrowDown");
  expect_in_bar(page(), "");

  send_from_bar(page(), "/me waves");
  tina.wait_for_line("PRIVMSG #a :\x01" "ACTION waves\x01");

  send_from_bar(page(), "/msg " + tina.nickname() + " psst, over here");
  tina.wait_for_line("PRIVMSG " + tina.nickname() + " :psst, over here");

  page().open_conversation("#a");
  page().wait_for(role("textbox", "Message #a"));
  send_from_bar(page(), "/topic Stories told here");
  tina.wait_for_line("TOPIC #a :Stories told here");

  send_from_bar(page(), "/nick re" + me);
  const std::string renamed = tina.wait_for_line(" NICK ");
  EXPECT_EQ(renamed.rfind(":" + me + "!", 0), 0U) << renamed;
  EXPECT_NE(renamed.find("re" + me), std::string::npos) << renamed;

  send_from_bar(page(), "/part see you");
  const std::string part = tina.wait_for_line(" PART #a");
  EXPECT_EQ(part.rfind(":re" + me + "!", 0), 0U) << part;
  EXPECT_NE(part.find("see you"), std::string::npos) << part;
}

}  // namespace
}  // namespace kivo_scenarios::typing
