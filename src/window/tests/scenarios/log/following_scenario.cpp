// A connection the page did not start itself (there is no connect form yet) is picked up when the
// page starts: it follows the connection from the journal's snapshot, then live.

#include "../harness/scenario_test.hpp"

namespace kivo_scenarios {
namespace {

TEST_F(PageScenario, AConnectionStartedThroughTheBridgeIsFollowedFromItsSnapshot) {
  // Alice keeps a harbour channel with a topic.
  ChatClient alice(irc().port(), "alice");
  alice.join("#harbour");
  alice.send("TOPIC #harbour :Ships come in at dawn");
  alice.sync();

  // The program connects through the bridge and joins; the page is not looking yet.
  const auto id = window().connect({"Harbour", irc().port(), "sailor", {"#harbour"}});
  alice.wait_for_member("#harbour", "sailor");
  alice.say("#harbour", "the tide turns at six");
  alice.sync();
  ASSERT_TRUE(window().wait_stored(id, "#harbour", 1));

  // The page starts: everything it shows comes from the snapshot and the saved history.
  page().reload();
  page().wait_for(button("Harbour").inside(role("navigation")));
  page().open_conversation("#harbour");
  page().wait_for(text_containing("Ships come in at dawn"));
  const LogRow saved = page().log().wait_for_row("the tide turns at six");
  EXPECT_NE(saved.text.find("alice"), std::string::npos) << saved.text;

  // From there on it follows the journal live.
  alice.say("#harbour", "a gull lands on the mast");
  page().log().wait_for_row("a gull lands on the mast");
  const auto rows = page().log().rows();
  ASSERT_GE(rows.size(), 2U);
  EXPECT_NE(rows[rows.size() - 2].text.find("the tide turns at six"), std::string::npos);
  EXPECT_NE(rows.back().text.find("a gull lands on the mast"), std::string::npos);
}

}  // namespace
}  // namespace kivo_scenarios
