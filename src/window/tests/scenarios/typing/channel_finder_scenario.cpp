// The channel finder left open while its server disconnects and connects again: the new session's
// list is asked for and shown, also when the server's ISUPPORT comes a while after its welcome
// and the finder first hears that the server does not list safely.

#include "../servers/server_scenario.hpp"
#include "fake_network.hpp"
#include "input_bar.hpp"

#include <atomic>

namespace kivo_scenarios::typing {
namespace {

using namespace kivo_testing;

TEST_F(ServerScenario, TheChannelFinderListsTheServerAgainAfterItReconnects) {
  const std::string n = fresh_suffix();
  const std::string me = "relister" + n;
  const std::string name = "Relisting " + n;
  const auto listing = [&](const std::string& channel) {
    return ":fake.test 321 " + me + " Channel :Users  Name\r\n:fake.test 322 " + me + " " + channel +
           " 7 :topic of " + channel + "\r\n:fake.test 323 " + me + " :End of channel list.\r\n";
  };
  std::atomic<bool> release_support = false;
  FakeIrcServer server({.expect_timeout = std::chrono::seconds(60)});
  server.add_connection(then(fake_welcome(me, "", "PREFIX=(ov)@+ CHANTYPES=# SAFELIST"),
                             {expect_eventually("LIST*"), send_raw(listing("#before")), stall()}));
  // The second registration holds its ISUPPORT back until the finder has answered for the new
  // session: welcomed, and no SAFELIST heard of yet.
  server.add_connection({expect("CAP LS 302"), expect_eventually("USER *"), send(":fake.test CAP * LS :"),
                         expect_eventually("CAP END"), send(":fake.test 001 " + me + " :Welcome to the fake network"),
                         until([&] { return release_support.load(); }),
                         send(":fake.test 005 " + me + " PREFIX=(ov)@+ CHANTYPES=# SAFELIST :are supported by this server"),
                         send(":fake.test 422 " + me + " :MOTD File is missing"), expect_eventually("LIST*"),
                         send_raw(listing("#after")), stall()});
  connect_and_follow({name, server.port(), me, {}});
  open_server_view(page(), name);
  page().press_with_control("l");
  const Locator finder = css("[data-channel-finder]");
  page().wait_for(css("[data-channel='#before']").inside(role("listbox", "Channels")));

  server_menu(page(), name, "Disconnect");
  wait_status(page(), name, "disconnected");
  const Locator dialog = open_connect(page(), name);
  page().click(button("Connect").inside(dialog));
  page().wait_gone(dialog);
  page().wait_for(text_containing("Server does not register SAFELIST support").inside(finder));
  release_support = true;
  // Nobody types: the finder finds out by itself that the server lists safely, and asks.
  page().wait_for(css("[data-channel='#after']").inside(role("listbox", "Channels")));
  EXPECT_FALSE(page().shows(text("Loading channels...").inside(finder)));
  page().screenshot_in_both_themes("channel-finder-relisted");
  EXPECT_EQ(server.finish(std::chrono::seconds(30)), std::vector<std::string>{});
  server_menu(page(), name, "Disconnect");
  wait_status(page(), name, "disconnected");
}

}  // namespace
}  // namespace kivo_scenarios::typing
