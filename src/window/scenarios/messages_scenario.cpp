// Another person's messages reach the log in the order they were sent, their formatting shown
// and their links made links, and the codes themselves never show.

#include "scenario_test.hpp"

namespace kivo_scenarios {
namespace {

using namespace irc_text;

TEST_F(PageScenario, ASecondClientsMessagesAppearInOrderWithFormattingAndLinks) {
  ChatClient bob(irc().port(), "bob");
  bob.join("#story");
  connect_and_follow({"Story", irc().port(), "reader", {"#story"}});
  bob.wait_for_member("#story", "reader");
  page().open_conversation("#story");

  bob.say("#story", "once upon a time");
  bob.say("#story", "there was a " + bold("brave") + " fox and a " + colour(4, "scarlet") + " hen");
  bob.say("#story", "they met " + italic("slowly") + " and " + underline("surely"));
  bob.say("#story", "the rest is at https://example.org/fox?tale=1 for later");
  bob.sync();
  page().log().wait_for_row("for later");

  // In order, each from bob, without a formatting code left in the text.
  const auto rows = page().log().rows();
  ASSERT_GE(rows.size(), 4U);
  const std::vector<std::string> said = {"once upon a time", "there was a brave fox and a scarlet hen",
                                         "they met slowly and surely", "the rest is at https://example.org/fox?tale=1 for later"};
  for (std::size_t i = 0; i < said.size(); ++i) {
    const LogRow& row = rows[rows.size() - said.size() + i];
    EXPECT_NE(row.text.find(said[i]), std::string::npos) << row.text;
    EXPECT_NE(row.text.find("bob"), std::string::npos) << row.text;
    EXPECT_EQ(row.text.find_first_of("\x02\x03\x1d\x1f\x0f"), std::string::npos) << row.text;
  }

  EXPECT_GE(page().log().look("brave fox", "brave").weight, 600);
  const TextLook scarlet = page().log().look("scarlet hen", "scarlet");
  EXPECT_NE(scarlet.color, scarlet.row_color);
  EXPECT_TRUE(page().log().look("met slowly", "slowly").italic);
  EXPECT_NE(page().log().look("and surely", "surely").decoration.find("underline"), std::string::npos);

  const TextLook link = page().log().look("for later", "https://example.org/fox?tale=1");
  EXPECT_EQ(link.href, std::optional<std::string>("https://example.org/fox?tale=1"));
  EXPECT_EQ(page().log().look("for later", "for later").href, std::nullopt);
}

}  // namespace
}  // namespace kivo_scenarios
