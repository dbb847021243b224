// A server that takes its time to welcome the connection (ident and host lookups do that): the
// page starts following it while it is still connecting, refuses a join meanwhile, shows it
// connected once the server's welcome comes through the journal, and joins then. The server goes
// on only when the scenario lets it, so the page always starts from a snapshot taken before the
// welcome, whatever the machine's speed.

#include "../typing/input_bar.hpp"
#include "testing/fake_irc_server.hpp"

#include <atomic>

namespace kivo_scenarios {
namespace {

using namespace kivo_testing;
using typing::empty_bar;
using typing::join_from_bar;
using typing::open_server_view;
using typing::send_from_bar;

TEST_F(PageScenario, AServerStillRegisteringIsFollowedUntilItConnects) {
  static int runs = 0;
  const std::string name = "Registering " + std::to_string(++runs);
  std::atomic<bool> welcome{false};
  FakeIrcServer server({.expect_timeout = std::chrono::seconds(60)});
  server.add_connection({expect("CAP LS 302"), expect_eventually("USER *"), send(":slow.test CAP * LS :"),
                         expect_eventually("CAP END"), until([&] { return welcome.load(); }),
                         send(":slow.test 001 late :Welcome to the slow network"),
                         send(":slow.test 005 late PREFIX=(ov)@+ CHANTYPES=# :are supported by this server"),
                         send(":slow.test 422 late :MOTD File is missing"), expect_eventually("JOIN #late*"),
                         send(":late!kivo@slow.test JOIN #late"), send(":slow.test 353 late = #late :@late"),
                         send(":slow.test 366 late #late :End of /NAMES list."), stall()});

  const std::int64_t id = window().connect({name, server.port(), "late", {}});
  page().reload();
  page().wait_for(button(name).inside(role("navigation")));
  open_server_view(page(), name);
  send_from_bar(page(), "/join #late");
  page().wait_for(text_containing("Connect before joining a channel."));

  welcome = true;
  page().wait_for(button("Collapse " + name).inside(role("navigation")));
  empty_bar(page());
  join_from_bar(page(), "#late");
  EXPECT_EQ(server.finish(std::chrono::seconds(30)), std::vector<std::string>{});
  window().invoke("disconnect_server", {{"id", id}});
}

}  // namespace
}  // namespace kivo_scenarios
