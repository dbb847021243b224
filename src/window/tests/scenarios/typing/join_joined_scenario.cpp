// "/join" of a channel the person is in already, a common way to go to it: the channel opens at
// once, although the server stays silent on a JOIN of a channel one is in, and nothing is left
// waiting for an answer that never comes; a join of another channel from the Join dialog right
// after goes through as ever.

#include "../servers/server_scenario.hpp"
#include "input_bar.hpp"

namespace kivo_scenarios::typing {
namespace {

TEST_F(ServerScenario, JoiningAChannelAlreadyJoinedOpensItAndLeavesJoinsFree) {
  const std::string n = fresh_suffix();
  const std::string me = "rejoiner" + n;
  const std::string name = "Rejoining " + n;
  const std::string joined = "#ka" + n;
  const std::string next = "#kb" + n;
  connect_and_follow({name, irc().port(), me, {joined}});
  page().wait_for(button(joined).inside(sidebar()));

  open_server_view(page(), name);
  join_from_bar(page(), joined);
  expect_in_bar(page(), "");
  EXPECT_FALSE(page().shows(text_containing("Joining " + joined)));

  const Locator dialog = role("dialog", "Join channel");
  server_menu(page(), name, "Join channel…", dialog);
  page().fill(role("textbox", "Channel").inside(dialog), next);
  page().click(button("Join").inside(dialog));
  page().wait_gone(dialog);
  page().wait_for(role("textbox", "Message " + next));
  page().wait_for(button(next).inside(sidebar()));
  EXPECT_FALSE(page().shows(text_containing("Joining")));
  EXPECT_FALSE(page().shows(text_containing("Wait for the current join to finish.")));
  page().screenshot_in_both_themes("join-of-a-joined-channel");

  disconnect_and_remove(page(), name);
}

}  // namespace
}  // namespace kivo_scenarios::typing
