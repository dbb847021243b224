// The longest message a person can send in a channel: a server hands a message on with the
// sender's ":nick!user@host " in front and cuts the whole at 510 bytes. The longest message and
// the longest action the field takes reach another person whole (and come back whole where the
// server echoes them into the own log); one character more is refused, stays in the field, and
// nothing reaches anyone. Against InspIRCd, which echoes, and ngIRCd, which does not.

#include "../harness/ngircd_server.hpp"
#include "input_bar.hpp"
#include "longest_message.hpp"

namespace kivo_scenarios::typing {
namespace {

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
  longest_arrives_whole_and_one_more_is_refused(page, tina, me, prefix, message_to(channel), picture);
  longest_arrives_whole_and_one_more_is_refused(page, tina, me, prefix, action_to(channel), nullptr);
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
