// A line sent while the network path is silently dead (a dropped Wi-Fi, a NAT that forgot the
// link) never reaches the server, and the server's echo, which would show it, never comes. When
// the link ends and the program connects again, the line is not lost: it shows in its channel
// marked as not confirmed by the server, its text still there to read and copy, and one press
// sends it again; the other person then gets it once. Nothing goes again by itself.

#include "../harness/link_relay.hpp"
#include "../servers/server_scenario.hpp"
#include "input_bar.hpp"

#include <boost/json/serialize.hpp>

#include <algorithm>

namespace kivo_scenarios {
namespace {

using typing::expect_in_bar;
using typing::send_from_bar;

// How many lines the client got from the server that carry `text` as a message to `channel`.
std::size_t messages_to(const ChatClient& client, const std::string& channel, const std::string& text) {
  const std::string needle = "PRIVMSG " + channel + " :" + text;
  const auto& lines = client.received();
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.size() >= needle.size() && line.compare(line.size() - needle.size(), needle.size(), needle) == 0;
  }));
}

TEST_F(ServerScenario, ALineSentIntoASilentLinkShowsAsNotConfirmedAfterTheReconnectionAndCanBeSentAgain) {
  const std::string n = fresh_suffix();
  const std::string name = "Silent " + n;
  const std::string channel = "#silent" + n;
  const std::string nickname = "mira" + n;
  const std::string lost = "are you still there?";
  LinkRelay relay(irc().port());
  ChatClient nora(irc().port(), "nora" + n);
  nora.join(channel);
  connect_and_follow({name, relay.port(), nickname, {channel}});
  nora.wait_for_member(channel, nickname);
  page().open_conversation(channel);

  // While the path carries lines, a line shows once, from the server's echo.
  send_from_bar(page(), "before the silence");
  nora.wait_for("before the silence");
  page().log().wait_for_row("before the silence");

  // The path goes silent both ways. The line goes from the field and reaches no one.
  relay.freeze();
  send_from_bar(page(), lost);
  expect_in_bar(page(), "");
  // The link ends (what the program's ping time-out finds minutes later), and the program comes
  // back by itself and joins the channel again.
  relay.cut();
  nora.wait_for(" QUIT :");
  nora.wait_for_member(channel, nickname);
  nora.say(channel, "welcome back");
  nora.sync();

  page().log().wait_for_row("welcome back");
  page().log().wait_for_row(lost);
  const json::value shown = page().run(
      "const row = K.rowWith(arguments[0]);"
      " const words = [...row.querySelectorAll('span')].find((s) => s.textContent === arguments[0]);"
      " return { marked: row.hasAttribute('data-unconfirmed'), note: K.norm(row.querySelector('[data-unconfirmed-note]')?.innerText ?? ''),"
      " selectable: !!words && getComputedStyle(words).userSelect !== 'none' && getComputedStyle(row).userSelect !== 'none' };",
      {json::value(lost)});
  EXPECT_EQ(shown.at("marked"), json::value(true)) << json::serialize(shown);
  EXPECT_EQ(shown.at("note"), json::value("Not confirmed by the server. It may not have been delivered. Send again"))
      << json::serialize(shown);
  EXPECT_EQ(shown.at("selectable"), json::value(true)) << json::serialize(shown);
  EXPECT_EQ(messages_to(nora, channel, lost), 0U);
  EXPECT_EQ(page().count(css("[data-unconfirmed]")), 1U);
  page().screenshot_in_both_themes("unconfirmed-line");

  // One press sends it again; nora gets it once, and the log shows it once, from its echo.
  page().click(button("Send again").inside(css("[data-unconfirmed]")));
  nora.wait_for(lost);
  page().wait_gone(css("[data-unconfirmed]"));
  page().log().wait_for_row(lost);
  nora.sync();
  EXPECT_EQ(messages_to(nora, channel, lost), 1U);
  const auto rows = page().log().rows();
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [&](const LogRow& row) { return row.text.find(lost) != std::string::npos; }), 1);

  disconnect_and_remove(page(), name);
}

}  // namespace
}  // namespace kivo_scenarios
