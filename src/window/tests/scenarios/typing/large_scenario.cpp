// Large networks, as a person meets them: Tab completes nicknames in a channel of 5 000 members,
// its member list scrolls to its last member and opens that member's menu there, and the channel
// finder lists a server of 20 000 channels, searches it and joins one.

#include "fake_network.hpp"
#include "input_bar.hpp"

#include <cstdio>

namespace kivo_scenarios::typing {
namespace {

using namespace kivo_testing;

std::string numbered(const char* prefix, int n) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%05d", prefix, n);
  return name;
}

// Besides the own nickname: "alan", the operator "alice", and numbered members, every fortieth
// voiced; the last in the list's order is "member04996".
std::vector<std::string> five_thousand() {
  std::vector<std::string> members = {"alan", "@alice"};
  for (int i = 0; members.size() < 4999; ++i) members.push_back((i % 40 == 0 ? "+" : "") + numbered("member", i));
  return members;
}

TEST_F(PageScenario, TabCompletesNicknamesInAChannelOfFiveThousand) {
  const std::string n = fresh_suffix();
  const std::string me = "completer" + n;
  const std::vector<std::string> members = five_thousand();
  FakeIrcServer server({.expect_timeout = std::chrono::seconds(60)});
  server.add_connection(then(then(fake_welcome(me, "", "PREFIX=(ov)@+ CHANTYPES=#"), fake_join(me, "#big", members)), {stall()}));
  const std::int64_t id = connect_and_follow({"Crowded " + n, server.port(), me, {"#big"}});
  page().open_conversation("#big");
  // The list shows the members in view: the operator first.
  page().wait_for(css("[data-nick='alice']").inside(role("region", "User list")));

  page().type(message_field(), "al");
  page().press("Tab");
  expect_in_bar(page(), "alan, ");
  page().press("Tab");
  expect_in_bar(page(), "alice, ");
  page().press("Tab");
  expect_in_bar(page(), "alan, ");
  empty_bar(page());
  window().invoke("disconnect_server", {{"id", id}});
}

TEST_F(PageScenario, TheMemberListOfFiveThousandScrollsToItsEndAndOpensTheMenuThere) {
  const std::string n = fresh_suffix();
  const std::string me = "scroller" + n;
  FakeIrcServer server({.expect_timeout = std::chrono::seconds(60)});
  server.add_connection(then(then(fake_welcome(me, "", "PREFIX=(ov)@+ CHANTYPES=#"), fake_join(me, "#long", five_thousand())), {stall()}));
  const std::int64_t id = connect_and_follow({"Long " + n, server.port(), me, {"#long"}});
  page().open_conversation("#long");
  const Locator list = role("region", "User list");
  page().wait_for(css("[data-nick='alice']").inside(list));

  // The names may still be arriving: a person wheels again until the end stays put.
  const Locator last = css("[data-nick='member04996']").inside(list);
  for (int turn = 0; turn < 20 && !page().shows(last); ++turn) page().wheel_over(list, 5000 * 28);
  page().click(last);
  page().wait_for(text("member04996").inside(role("menu")));
  page().wait_for(text("Open query").inside(role("menu")));
  page().press("Escape");
  page().wait_gone(role("menu"));
  window().invoke("disconnect_server", {{"id", id}});
}

TEST_F(PageScenario, TheChannelFinderSearchesTwentyThousandChannelsAndJoinsOne) {
  const std::string n = fresh_suffix();
  const std::string me = "finder" + n;
  const std::string server_name = "Listing " + n;
  std::string listing = ":fake.test 321 " + me + " Channel :Users  Name\r\n";
  for (int i = 0; i < 20000; ++i)
    listing += ":fake.test 322 " + me + " #" + numbered("chan", i) + " " + std::to_string(3 + i % 97) + " :topic of " +
               std::to_string(i) + "\r\n";
  listing += ":fake.test 323 " + me + " :End of channel list.\r\n";
  FakeIrcServer server({.expect_timeout = std::chrono::seconds(60)});
  server.add_connection(then(fake_welcome(me, "", "PREFIX=(ov)@+ CHANTYPES=# SAFELIST"),
                             then({expect_eventually("LIST*"), send_raw(listing)},
                                  then(fake_join(me, "#chan12345", {"@keeper"}), {stall()}))));
  const std::int64_t id = connect_and_follow({server_name, server.port(), me, {}});
  open_server_view(page(), server_name);

  page().type(message_field(), "/list");
  page().press("Escape");  // the offered commands
  page().press("Enter");
  page().wait_for(css("[data-channel-finder]"));
  page().type(css("#channel-search"), "chan12345");
  const Locator found = role("option").inside(role("listbox", "Channels"));
  page().wait_until("the search to find one channel",
                    "K.find(arguments[0]).length === 1 && K.one(arguments[0]).dataset.channel === '#chan12345'",
                    "K.find(arguments[0]).map((e) => e.dataset.channel).slice(0, 5)", {found.to_json()},
                    std::chrono::seconds(60));
  page().click(found);
  page().wait_for(role("textbox", "Message #chan12345"));
  EXPECT_EQ(server.finish(std::chrono::seconds(30)), std::vector<std::string>{});
  window().invoke("disconnect_server", {{"id", id}});
}

}  // namespace
}  // namespace kivo_scenarios::typing
