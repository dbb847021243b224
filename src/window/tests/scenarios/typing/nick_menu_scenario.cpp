// The member list's nick menu, as a channel operator uses it: granting op and kicking reach the
// server, and the member sees both.

#include "input_bar.hpp"

namespace kivo_scenarios::typing {
namespace {

TEST_F(PageScenario, TheNickMenuGrantsOpAndKicks) {
  const std::string n = fresh_suffix();
  const std::string server = "Moderating " + n;
  const std::string channel = "#menu" + n;
  connect_and_follow({server, irc().port(), "moderator" + n, {}});
  open_server_view(page(), server);
  // The first to join is the channel's operator.
  join_from_bar(page(), channel);
  ChatClient guest(irc().port(), "guest" + n);
  guest.join(channel);
  const Locator row = css("[data-nick='" + guest.nickname() + "']").inside(role("region", "User list"));

  page().click(row);
  page().click(text_containing("Give op").inside(role("menu")));
  const std::string mode = guest.wait_for_line("MODE " + channel + " +o");
  EXPECT_NE(mode.find(guest.nickname()), std::string::npos) << mode;
  page().wait_for(text("@").inside(row));

  page().click(row);
  page().click(text("Kick…").inside(role("menu")));
  page().type(role("textbox", "Kick " + guest.nickname()), "enough for today");
  page().click(button("Kick"));
  const std::string kick = guest.wait_for_line("KICK " + channel + " " + guest.nickname());
  EXPECT_NE(kick.find("enough for today"), std::string::npos) << kick;
  page().wait_gone(row);
}

}  // namespace
}  // namespace kivo_scenarios::typing
