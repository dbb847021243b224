// The longest message a person can send in a channel: a server hands a message on with the
// sender's ":nick!user@host " in front and cuts the whole at 510 bytes. The longest message and
// the longest action the field takes reach another person whole (and come back whole where the
// server echoes them into the own log); one character more is refused, stays in the field, and
// nothing reaches anyone. Against InspIRCd, which echoes, and ngIRCd, which does not.

#include "../harness/ngircd_server.hpp"
#include "input_bar.hpp"

#include <cstdio>

namespace kivo_scenarios::typing {
namespace {

constexpr std::size_t line_bytes = 510;  // a line as servers cut it, without its CR LF
constexpr const char* too_long = "Message is too long for this server.";

// `length` bytes of numbered words ("m001 m002 ..." for `letter` 'm'), so that a cut shows
// where it fell.
std::string numbered_words(char letter, std::size_t length) {
  std::string text;
  for (int i = 1; text.size() < length; ++i) {
    char word[16];
    std::snprintf(word, sizeof word, "%c%03d ", letter, i);
    text += word;
  }
  text.resize(length);
  if (text.back() == ' ') text.back() = 'z';
  return text;
}

// What the person types, and the line the server hands on behind the sender's prefix.
struct Kind {
  const char* what;
  char letter;        // of its words
  std::string typed;  // in front of the text in the field
  std::string head;   // the wire line before the text, after the prefix
  std::string tail;   // the wire line after the text
};

// In a channel the window joins on `server` (connected as `me`) with another person there, for
// a message and an action: the longest the field takes reaches the other person whole and shows
// whole in the own log; one character more is refused, kept in the field, and never sent. With a
// `picture` name, the refused message is saved as the person sees it.
void longest_arrive_whole_and_one_more_is_refused(PageDriver& page, std::uint16_t port, const std::string& server,
                                                  const std::string& me, const std::string& n, const char* picture) {
  const std::string channel = "#longest" + n;
  ChatClient tina(port, "reader" + n);
  tina.join(channel);
  open_server_view(page, server);
  join_from_bar(page, channel);
  // The other person saw the window's own JOIN with the prefix the server puts in front of its lines.
  const std::string join = tina.wait_for_line(":" + me + "!");
  const std::string prefix = join.substr(0, join.find(' ') + 1);

  const Kind kinds[] = {
      {"a message", 'm', "", "PRIVMSG " + channel + " :", ""},
      {"an action", 'a', "/me ", "PRIVMSG " + channel + " :\x01" "ACTION ", "\x01"},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(std::string(kind.what) + " behind " + prefix);
    const std::size_t longest = line_bytes - prefix.size() - kind.head.size() - kind.tail.size();
    const std::string said = numbered_words(kind.letter, longest);

    // The longest, pasted but for its last word, which is typed at the caret: it reaches the
    // other person whole, and the own log shows it whole.
    const std::size_t last_word = said.rfind(' ') + 1;
    page.paste(message_field(), kind.typed + said.substr(0, last_word));
    for (const char key : said.substr(last_word)) page.press(std::string(1, key));
    expect_in_bar(page, kind.typed + said);
    page.press("Enter");
    const std::string heard = tina.wait_for_line(kind.head + said.substr(0, 40));
    EXPECT_EQ(heard, prefix + kind.head + said + kind.tail)
        << "sent " << said.size() << " bytes, the other person got " << heard.size() - prefix.size() - kind.head.size();
    page.log().wait_for_row(said, 10s);
    expect_in_bar(page, "");
    page.wait_gone(text(too_long));

    // One character more, on the line brought back with Up: refused, kept in the field, and
    // nothing more reaches the other person.
    const std::size_t heard_before = tina.received().size();
    page.press("ArrowUp");
    expect_in_bar(page, kind.typed + said);
    page.press_with_control("End");
    page.press("x");
    page.press("Enter");
    page.wait_until("the line to be refused or sent", "K.find(arguments[0]).length > 0 || K.one(arguments[1]).value === ''",
                    "K.one(arguments[1]).value.length + ' characters in the field'",
                    {text(too_long).to_json(), message_field().to_json()});
    tina.sync();
    for (std::size_t i = heard_before; i < tina.received().size(); ++i) {
      const std::string& line = tina.received()[i];
      EXPECT_FALSE(line.rfind(":" + me + "!", 0) == 0 && line.find(" " + kind.head) != std::string::npos)
          << "one more than the longest was sent, and the other person got " << line.size() << " bytes of the "
          << prefix.size() + kind.head.size() + said.size() + 1 + kind.tail.size() << " the server was to hand on: " << line;
    }
    const bool refused = page.shows(text(too_long));
    EXPECT_TRUE(refused) << "one more than the longest was not refused";
    if (!refused) continue;  // the field was sent and emptied
    expect_in_bar(page, kind.typed + said + "x");
    if (picture != nullptr && kind.typed.empty()) {
      // The refusal as the person reads it, once its toast has come to rest.
      page.wait_until("the refusal's toast to come to rest",
                      "[...document.querySelectorAll('[data-sonner-toast]')].some((t) => K.norm(t.innerText).includes(arguments[0])"
                      " && getComputedStyle(t).opacity === '1' && t.getBoundingClientRect().bottom <= innerHeight"
                      " && t.getAnimations({ subtree: true }).length === 0)",
                      "[...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.outerHTML.slice(0, 300))",
                      {json::value(too_long)});
      page.screenshot_in_both_themes(picture);
    }
    empty_bar(page);
  }
}

TEST_F(PageScenario, TheLongestMessageReachesTheChannelWholeAndOneMoreIsRefused) {
  const std::string n = fresh_suffix();
  const std::string server = "Longest " + n;
  const std::string me = "longest" + n;
  connect_and_follow({server, irc().port(), me, {}});
  longest_arrive_whole_and_one_more_is_refused(page(), irc().port(), server, me, n, "message-too-long");
}

TEST_F(PageScenario, TheLongestMessageReachesTheChannelWholeOnNgircdToo) {
  const std::string n = fresh_suffix();
  const std::string server = "Longest ngIRCd " + n;
  const std::string me = "longest" + n;
  NgircdServer ngircd;
  connect_and_follow({server, ngircd.port(), me, {}});
  longest_arrive_whole_and_one_more_is_refused(page(), ngircd.port(), server, me, n, nullptr);
  // The server goes with the scenario: the person disconnects it first, from its sidebar menu.
  page().click(button(server + " menu").inside(role("navigation", "Servers")));
  page().click(role("menuitem", "Disconnect"));
  page().wait_for(css("[data-server-group][data-status=disconnected]"));
}

}  // namespace
}  // namespace kivo_scenarios::typing
