#include "longest_message.hpp"

#include "input_bar.hpp"

#include <cstdio>

namespace kivo_scenarios::typing {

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

Kind message_to(const std::string& target) { return {"a message", 'm', "", "PRIVMSG " + target + " :", ""}; }

Kind action_to(const std::string& target) {
  return {"an action", 'a', "/me ", "PRIVMSG " + target + " :\x01" "ACTION ", "\x01"};
}

void longest_arrives_whole_and_one_more_is_refused(PageDriver& page, ChatClient& reader, const std::string& me,
                                                   const std::string& prefix, const Kind& kind, const char* picture) {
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
  const std::string heard = reader.wait_for_line(kind.head + said.substr(0, 40));
  EXPECT_EQ(heard, prefix + kind.head + said + kind.tail)
      << "sent " << said.size() << " bytes, the other person got " << heard.size() - prefix.size() - kind.head.size();
  page.log().wait_for_row(said, 10s);
  expect_in_bar(page, "");
  page.wait_gone(text(too_long));

  // One character more, on the line brought back with Up: refused, kept in the field, and
  // nothing more reaches the other person.
  const std::size_t heard_before = reader.received().size();
  page.press("ArrowUp");
  expect_in_bar(page, kind.typed + said);
  page.press_with_control("End");
  page.press("x");
  page.press("Enter");
  page.wait_until("the line to be refused or sent", "K.find(arguments[0]).length > 0 || K.one(arguments[1]).value === ''",
                  "K.one(arguments[1]).value.length + ' characters in the field'",
                  {text(too_long).to_json(), message_field().to_json()});
  reader.sync();
  for (std::size_t i = heard_before; i < reader.received().size(); ++i) {
    const std::string& line = reader.received()[i];
    EXPECT_FALSE(line.rfind(":" + me + "!", 0) == 0 && line.find(" " + kind.head) != std::string::npos)
        << "one more than the longest was sent, and the other person got " << line.size() << " bytes of the "
        << prefix.size() + kind.head.size() + said.size() + 1 + kind.tail.size() << " the server was to hand on: " << line;
  }
  const bool refused = page.shows(text(too_long));
  EXPECT_TRUE(refused) << "one more than the longest was not refused";
  if (!refused) return;  // the field was sent and emptied
  expect_in_bar(page, kind.typed + said + "x");
  if (picture != nullptr) {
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

}  // namespace kivo_scenarios::typing
