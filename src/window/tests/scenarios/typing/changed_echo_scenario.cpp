// A line the server takes but echoes back changed, and a line it refuses. On a channel that strips
// colours and bold from messages (InspIRCd's mode +S), a coloured line reaches the other person
// and its echo shows it plainly; when the person disconnects, nothing is marked as not confirmed
// and nothing offers to send it again. A private line to someone who has just gone is refused by
// the server at once: the line shows marked as not confirmed right then, its text kept to copy or
// send again, without waiting for the session to end.

#include "../servers/server_scenario.hpp"
#include "input_bar.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

namespace kivo_scenarios::typing {
namespace {

TEST_F(ServerScenario, ALineWhoseEchoCameBackStrippedOfColoursIsNotMarkedWhenThePersonDisconnects) {
  const std::string n = fresh_suffix();
  const std::string name = "Stripping " + n;
  const std::string channel = "#plain" + n;
  const std::string nickname = "sana" + n;
  const std::string plain = "bold and red words";
  ChatClient nora(irc().port(), "nora" + n);
  nora.join(channel);
  nora.send("MODE " + channel + " +S");
  nora.wait_for(" MODE " + channel);
  connect_and_follow({name, irc().port(), nickname, {channel}});
  nora.wait_for_member(channel, nickname);
  page().open_conversation(channel);
  page().wait_for(role("textbox", "Message " + channel));

  page().paste(message_field(), irc_text::bold("bold") + " and " + irc_text::colour(4, "red") + " words");
  page().press("Enter");
  expect_in_bar(page(), "");
  nora.wait_for("PRIVMSG " + channel + " :" + plain);
  page().log().wait_for_row(plain);

  server_menu(page(), name, "Disconnect");
  wait_status(page(), name, "disconnected");
  // The page would mark the line as it learns of the session's end: give it a moment to show.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(page().count(css("[data-unconfirmed]")), 0U);
  EXPECT_FALSE(page().shows(button("Send again")));
  const auto rows = page().log().rows();
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [&](const LogRow& row) { return row.text.find(plain) != std::string::npos; }), 1);

  remove_with_history(page(), name);
}

TEST_F(ServerScenario, APrivateLineTheServerRefusesShowsAsNotConfirmedAtOnce) {
  const std::string n = fresh_suffix();
  const std::string name = "Refusing " + n;
  const std::string nickname = "omar" + n;
  const std::string lobby = "#lobby" + n;
  const std::string unanswered = "are you still there?";
  std::optional<ChatClient> bob(std::in_place, irc().port(), "bob" + n);
  const std::string bob_nick = bob->nickname();
  ChatClient watcher(irc().port(), "wes" + n);
  bob->join(lobby);
  watcher.join(lobby);
  connect_and_follow({name, irc().port(), nickname, {}});
  open_server_view(page(), name);

  send_from_bar(page(), "/msg " + bob_nick + " hello");
  bob->wait_for("PRIVMSG " + bob_nick + " :hello");
  page().wait_for(role("textbox", "Message " + bob_nick));
  page().log().wait_for_row("hello");

  // Bob goes; the server now refuses lines to him.
  bob->send("QUIT :gone");
  watcher.wait_for(" QUIT :");
  bob.reset();

  send_from_bar(page(), unanswered);
  expect_in_bar(page(), "");
  // Still connected: the refusal marks the line, well before any end of the session.
  const std::string marked = page().text_of(css("[data-unconfirmed]"), std::chrono::seconds(10));
  EXPECT_NE(marked.find(unanswered), std::string::npos) << marked;
  EXPECT_NE(marked.find("Not confirmed by the server. It may not have been delivered."), std::string::npos) << marked;
  EXPECT_TRUE(page().shows(button("Send again")));
  wait_status(page(), name, "connected");

  disconnect_and_remove(page(), name);
}

}  // namespace
}  // namespace kivo_scenarios::typing
