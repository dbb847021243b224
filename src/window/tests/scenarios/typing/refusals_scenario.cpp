// Input the client refuses: each answers with its sentence, sends nothing and keeps what was
// typed in the field, so the person can mend it.

#include "input_bar.hpp"

namespace kivo_scenarios::typing {
namespace {

struct Refused {
  const char* what;
  std::string text;  // put into the field
  bool pasted;       // pasted rather than typed (characters no keyboard types, long lines)
  const char* sentence;
};

TEST_F(PageScenario, RefusedInputKeepsTheDraftAndSendsNothing) {
  const std::string n = fresh_suffix();
  const std::string me = "refused" + n;
  const std::string server = "Refusals " + n;
  const std::string channel = "#refusals" + n;
  connect_and_follow({server, irc().port(), me, {}});
  open_server_view(page(), server);
  join_from_bar(page(), channel);
  ChatClient tina(irc().port(), "listener" + n);
  tina.join(channel);
  const std::size_t heard_before = tina.received().size();

  const Refused cases[] = {
      {"a control character in a message", std::string("ring\0the bell", 13), true, "Enter a valid target and message."},
      {"a line over the server's limit", "long " + std::string(520, 'x'), true, "Message is too long for this server."},
      {"an unknown slash command", "/no-such thing", false, "Enter a command."},
      {"a join without a name", "/join", false,
       "Use /join followed by channels separated by commas and, if they have keys, the keys in the same order."},
      {"a nickname with a space", "/nick two words", false, "Use /nick followed by one nickname."},
  };
  for (const auto& refused : cases) {
    SCOPED_TRACE(refused.what);
    if (refused.pasted) page().paste(message_field(), refused.text);
    else page().type(message_field(), refused.text);
    expect_in_bar(page(), refused.text);
    if (refused.text.find(' ') == std::string::npos) page().press("Escape");  // the offered commands
    page().press("Enter");
    page().wait_for(text(refused.sentence));
    expect_in_bar(page(), refused.text);
    empty_bar(page());
  }

  // Nothing of the refused reached the channel: the next line is the first the listener hears.
  send_from_bar(page(), "all clear");
  tina.wait_for_line("PRIVMSG " + channel + " :all clear");
  for (std::size_t i = heard_before; i < tina.received().size(); ++i) {
    const std::string& line = tina.received()[i];
    if (line.rfind(":" + me + "!", 0) == 0) {
      EXPECT_NE(line.find(":all clear"), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace kivo_scenarios::typing
