// "/part #other" and "/topic #other …" typed in another channel act on the channel they name, as
// in every IRC client: #other is left and its conversation closes while the open channel stays
// joined, and the topic set is #other's.

#include "../servers/server_scenario.hpp"
#include "input_bar.hpp"

#include <algorithm>

namespace kivo_scenarios::typing {
namespace {

TEST_F(ServerScenario, PartAndTopicNamingAnotherChannelActOnThatChannel) {
  const std::string n = fresh_suffix();
  const std::string me = "parter" + n;
  const std::string name = "Naming " + n;
  const std::string here = "#here" + n;
  const std::string other = "#other" + n;
  const std::string told = "#told" + n;
  connect_and_follow({name, irc().port(), me, {}});
  open_server_view(page(), name);
  // The person joins first, so is each channel's operator (the topic below needs that).
  for (const auto& channel : {other, told, here}) join_from_bar(page(), channel);
  ChatClient tina(irc().port(), "tina" + n);
  for (const auto& channel : {other, told, here}) tina.join(channel);
  page().wait_for(role("textbox", "Message " + here));

  send_from_bar(page(), "/part " + other + " see you");
  const std::string part = tina.wait_for_line(" PART " + other);
  EXPECT_EQ(part.rfind(":" + me + "!", 0), 0U) << part;
  EXPECT_NE(part.find("see you"), std::string::npos) << part;
  page().wait_gone(button(other).inside(sidebar()));

  send_from_bar(page(), "/topic " + told + " Named from elsewhere");
  tina.wait_for_line("TOPIC " + told + " :Named from elsewhere");

  // The open channel stays joined and open: a line typed next reaches it.
  send_from_bar(page(), "still here");
  tina.wait_for_line("PRIVMSG " + here + " :still here");
  page().wait_for(role("textbox", "Message " + here));
  const auto& seen = tina.received();
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [&](const std::string& line) {
              return line.find(" PART " + here) != std::string::npos || line.find("TOPIC " + here) != std::string::npos;
            }), 0) << "the open channel was left or its topic changed";

  disconnect_and_remove(page(), name);
}

}  // namespace
}  // namespace kivo_scenarios::typing
