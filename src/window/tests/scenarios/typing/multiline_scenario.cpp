// A pasted message of three lines: one multi-line message where the server offers them, and
// where it does not, the question whether to send them apart, then three messages.

#include "fake_network.hpp"
#include "input_bar.hpp"

namespace kivo_scenarios::typing {
namespace {

using namespace kivo_testing;

// Two line breaks and none at the end make exactly three pieces. Both scenarios paste this text,
// and the second compares what was heard with the same three pieces.
const std::string three_lines = "first line\nsecond line\nthird line";

// The fake server plays a fixed script, so the batch is checked on the wire itself, while the page
// is checked for the single send without a question.
TEST_F(PageScenario, APastedMessageOfThreeLinesGoesAsOneWhereTheServerOffersIt) {
  const std::string n = fresh_suffix();
  const std::string me = "paster" + n;
  FakeIrcServer server({.expect_timeout = std::chrono::seconds(60)});
  // The welcome offers up to 4096 bytes and 10 lines. The paste has 10 + 11 + 10 bytes of text in
  // 3 lines, well within both limits, so nothing but the offer decides how it goes.
  server.add_connection(then(then(fake_welcome(me, "batch draft/multiline=max-bytes=4096,max-lines=10", "PREFIX=(ov)@+ CHANTYPES=#"),
                                  fake_join(me, "#multi", {"@host", "other"})),
                             {expect_eventually("BATCH +* draft/multiline #multi"),
                              expect_match("@batch=* PRIVMSG #multi :first line"),
                              expect_match("@batch=* PRIVMSG #multi :second line"),
                              expect_match("@batch=* PRIVMSG #multi :third line"), expect_match("BATCH -*"), stall()}));
  const std::int64_t id = connect_and_follow({"Multiline " + n, server.port(), me, {"#multi"}});
  page().open_conversation("#multi");
  page().wait_for(role("textbox", "Message #multi"));

  page().paste(message_field(), three_lines);
  page().press("Enter");
  EXPECT_EQ(server.finish(std::chrono::seconds(30)), std::vector<std::string>{});
  page().log().wait_for_row("third line");
  // Looked at only after the row has appeared in the log, when a question would already have held
  // the message back.
  EXPECT_FALSE(page().shows(role("alertdialog")));
  expect_in_bar(page(), "");
  window().invoke("disconnect_server", {{"id", id}});
}

TEST_F(PageScenario, APastedMessageOfThreeLinesIsSplitOnlyAfterTheQuestion) {
  const std::string n = fresh_suffix();
  const std::string server = "Splitting " + n;
  const std::string channel = "#split" + n;
  connect_and_follow({server, irc().port(), "splitter" + n, {}});
  open_server_view(page(), server);
  join_from_bar(page(), channel);
  ChatClient tina(irc().port(), "hearer" + n);
  tina.join(channel);

  page().paste(message_field(), three_lines);
  page().press("Enter");
  page().wait_for(text("Send as 3 separate messages?"));
  // Syncing first brings in what the server has already sent, so finding no message below means
  // none went out before the answer.
  tina.sync();
  for (const auto& line : tina.received()) EXPECT_EQ(line.find("PRIVMSG " + channel), std::string::npos) << line;
  page().click(button("Send 3 messages"));

  for (const char* said : {"first line", "second line", "third line"})
    tina.wait_for_line("PRIVMSG " + channel + " :" + said);
  // The text starts after the first " :". The colon of the sender's prefix opens the line with no
  // space before it, so ":a!b@c PRIVMSG #x :first line" gives "first line". Comparing the whole
  // list also catches a line sent twice or out of order.
  std::vector<std::string> heard;
  for (const auto& line : tina.received())
    if (line.find("PRIVMSG " + channel) != std::string::npos) heard.push_back(line.substr(line.find(" :") + 2));
  EXPECT_EQ(heard, (std::vector<std::string>{"first line", "second line", "third line"}));
  expect_in_bar(page(), "");
}

}  // namespace
}  // namespace kivo_scenarios::typing
