// A bouncer's networks managed from the menus of the sidebar: a network added (refused first, then
// accepted), which connects by itself through the bouncer, renamed, and deleted, each step
// waiting for the bouncer's own answer. The bouncer is a scripted server that speaks the
// bouncer networks extension.

#include "../typing/fake_network.hpp"
#include "server_scenario.hpp"

#include <algorithm>

namespace kivo_scenarios {
namespace {

using namespace kivo_testing;
using typing::fake_welcome;
using typing::then;

constexpr const char* bouncer_caps = "batch soju.im/bouncer-networks soju.im/bouncer-networks-notify";

TEST_F(ServerScenario, ABouncersNetworksAreAddedChangedAndDeletedWithTheBouncersAnswers) {
  static int run = 0;
  const std::string n = std::to_string(++run);
  const std::string bouncer = "Bouncer " + n;
  const std::string network = "Orbit" + n;
  const std::string renamed = "Lagoon" + n;
  const std::string me = "bounced" + n;

  FakeIrcServer server({.expect_timeout = std::chrono::seconds(90)});
  // The bouncer's own connection: no networks yet, then the requests in the order a person makes them.
  server.add_connection(then(
      fake_welcome(me, bouncer_caps, "PREFIX=(ov)@+ CHANTYPES=#"),
      {expect_eventually("BOUNCER LISTNETWORKS"), send("BATCH +list soju.im/bouncer-networks"), send("BATCH -list"),
       expect_eventually("BOUNCER ADDNETWORK name=" + network + ";host=irc.orbit.test;port=6697;tls=1*"),
       send(":bnc.test FAIL BOUNCER INVALID_ATTRIBUTE ADDNETWORK port :Port 6697 is not allowed here"),
       expect_eventually("BOUNCER ADDNETWORK name=" + network + ";host=irc.orbit.test;port=6667;tls=0*"),
       send(":bnc.test BOUNCER NETWORK 7 name=" + network + ";host=irc.orbit.test;port=6667;tls=0;state=connecting"),
       send(":bnc.test BOUNCER ADDNETWORK 7"),
       expect_eventually("BOUNCER CHANGENETWORK 7 name=" + renamed + ";*"),
       send(":bnc.test BOUNCER NETWORK 7 name=" + renamed), send(":bnc.test BOUNCER CHANGENETWORK 7"),
       expect_eventually("BOUNCER DELNETWORK 7"), send(":bnc.test BOUNCER NETWORK 7 *"),
       send(":bnc.test BOUNCER DELNETWORK 7"), stall()}));
  // The network's connection, bound to it through the bouncer.
  server.add_connection(then(fake_welcome(me, bouncer_caps, "PREFIX=(ov)@+ CHANTYPES=# BOUNCER_NETID=7"), {stall()}));

  PageDriver& on = page();
  add_server(on, {bouncer, "127.0.0.1", server.port(), me});
  const Locator connect = open_connect(on, bouncer);
  on.click(button("Connect").inside(connect));
  on.wait_gone(connect);
  wait_status(on, bouncer, "connected");

  // Adding: the bouncer refuses the first settings and its reason is shown; the second go is accepted.
  const Locator adding = role("dialog", "Add network");
  server_menu(on, bouncer, "Add network…", adding);
  on.fill(role("textbox", "Name").inside(adding), network);
  on.fill(role("textbox", "Host").inside(adding), "irc.orbit.test");
  on.fill(role("textbox", "Port").inside(adding), "6697");
  on.click(button("Add network").inside(adding));
  EXPECT_EQ(on.text_of(role("alert").inside(adding)), "Port 6697 is not allowed here");
  on.fill(role("textbox", "Port").inside(adding), "6667");
  on.set_checked(role("switch", "Use TLS").inside(adding), false);
  on.click(button("Add network").inside(adding));
  on.wait_gone(adding);
  // A new network connects by itself, through the bouncer.
  wait_status(on, network, "connected");

  // Changing its name.
  const Locator editing = role("dialog", "Edit network");
  server_menu(on, network, "Edit network…", editing);
  EXPECT_EQ(on.value_of(role("textbox", "Host").inside(editing)), "irc.orbit.test");
  on.fill(role("textbox", "Name").inside(editing), renamed);
  on.click(button("Save").inside(editing));
  on.wait_gone(editing);
  wait_status(on, renamed, "connected");

  // Deleting it: it leaves the bouncer's networks, its connection ends and its history stays archived.
  const Locator question = role("dialog", "Delete the network " + renamed + "?");
  server_menu(on, renamed, "Delete network…", question);
  on.click(button("Delete network").inside(question));
  on.wait_gone(question);
  wait_removed(on, renamed, true);

  EXPECT_EQ(server.finish(std::chrono::seconds(30)), std::vector<std::string>{});
  const auto bound = server.received(1);
  EXPECT_NE(std::find(bound.begin(), bound.end(), "BOUNCER BIND 7"), bound.end());
  // No error of the page's own: a toast with no server's name over its sentence (the scripted
  // bouncer's own complaints come under its name).
  EXPECT_EQ(on.run("return [...document.querySelectorAll('[data-sonner-toast]')]"
                   ".filter((t) => !t.querySelector('[data-description]')).map((t) => K.norm(t.innerText)).join(' / ');"),
            json::value(""));

  // Tidy for the scenarios after: the archived network's history and the bouncer go.
  const Locator forget = role("dialog", "Delete the history of " + renamed + "?");
  server_menu(on, renamed, "Delete history…", forget);
  on.click(button("Delete saved history").inside(forget));
  wait_removed(on, renamed, false);
  server_menu(on, bouncer, "Disconnect");
  wait_status(on, bouncer, "disconnected");
  open_servers(on);
  on.click(saved(bouncer));
  remove_edited(on, bouncer, false);
  close_servers(on);
}

}  // namespace
}  // namespace kivo_scenarios
