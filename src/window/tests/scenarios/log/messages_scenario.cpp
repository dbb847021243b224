// Another person's messages reach the log in the order they were sent, their formatting shown
// and their links made links, and the codes themselves never show.

#include "../harness/scenario_test.hpp"

#include <algorithm>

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

  // In order, each from bob, without a formatting code left in the text. A line of the server's
  // own (the channel's modes, say) may come after them.
  const auto rows = page().log().rows();
  const std::vector<std::string> said = {"once upon a time", "there was a brave fox and a scarlet hen",
                                         "they met slowly and surely", "the rest is at https://example.org/fox?tale=1 for later"};
  const auto first = std::find_if(rows.begin(), rows.end(),
                                  [&](const LogRow& row) { return row.text.find(said[0]) != std::string::npos; });
  ASSERT_NE(first, rows.end()) << "no row holds \"" << said[0] << "\"";
  ASSERT_GE(static_cast<std::size_t>(rows.end() - first), said.size());
  for (std::size_t i = 0; i < said.size(); ++i) {
    const LogRow& row = *(first + static_cast<std::ptrdiff_t>(i));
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
