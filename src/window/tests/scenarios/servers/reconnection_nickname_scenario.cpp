// The link under a connected server drops while the server stays up (a proxy in between restarts):
// the program connects again by itself, welcomed under its saved nickname (on InspIRCd and on
// ngIRCd), or under a backup one when someone took the saved one meanwhile. The window goes on
// under the nickname the server welcomed, whatever the connection went by before: the input row
// names it, and another person's line naming it is a mention. When the path goes silent instead,
// the server keeps the old connection and its nickname for a while: the program waits for the
// nickname, saying why, and comes back under it.

#include "../harness/link_relay.hpp"
#include "../harness/ngircd_server.hpp"
#include "../typing/input_bar.hpp"
#include "server_scenario.hpp"

namespace kivo_scenarios {
namespace {

using typing::join_from_bar;
using typing::open_server_view;
using typing::send_from_bar;

class NicknameAfterReconnection : public ServerScenario {
 protected:
  // Adds a server on the relay's port in Settings › Servers, with `backups` in the form's "Backup
  // nicknames" when there are some; connects it from the sidebar and joins `channel` from the
  // server's view.
  void connect_through(const LinkRelay& relay, const std::string& name, const std::string& nickname,
                       const std::string& backups, const std::string& channel) {
    open_servers(page());
    start_new(page(), {name, "127.0.0.1", relay.port(), nickname});
    if (!backups.empty()) page().fill(role("textbox", "Backup nicknames"), backups);
    page().click(button("Add server").inside(form_footer()));
    page().wait_for(saved(name));
    const Locator dialog = open_connect(page(), name);
    page().click(button("Connect").inside(dialog));
    page().wait_gone(dialog);
    wait_status(page(), name, "connected");
    open_server_view(page(), name);
    join_from_bar(page(), channel);
  }

  // The input row names `nickname` (the page is given a few seconds to follow the server). A
  // failure is noted and the scenario goes on.
  void expect_own_nick(const std::string& nickname) {
    try {
      page().wait_until("the input row to name " + nickname, "K.norm(K.one(arguments[0])?.innerText) === arguments[1]",
                        "'input row: ' + K.norm(K.one(arguments[0])?.innerText) + ' | members: ' +"
                        " [...document.querySelectorAll('[data-nick]')].map((e) => e.dataset.nick).join(' ')",
                        {css("[data-own-nick]").to_json(), json::value(nickname)}, 10s);
    } catch (const ScenarioFailure& failure) {
      ADD_FAILURE() << failure.what();
    }
  }

  // On the server at `port`: connected as the saved nickname, renamed with /nick, the link cut;
  // after the program has connected again by itself under the saved nickname, the input row names
  // it and another person's line naming it is a mention. With a `picture` name, the row is saved.
  void walk_saved_nickname(std::uint16_t port, const std::string& label, const char* picture) {
    const std::string n = fresh_suffix();
    const std::string name = label + " " + n;
    const std::string channel = "#back" + n;
    const std::string nickname = "mira" + n;
    const std::string renamed = "mirax" + n;
    LinkRelay relay(port);
    ChatClient nora(port, "nora" + n);
    nora.join(channel);

    connect_through(relay, name, nickname, "", channel);
    nora.wait_for_member(channel, nickname);
    send_from_bar(page(), "/nick " + renamed);
    nora.wait_for("NICK :" + renamed);
    expect_own_nick(renamed);

    // The link drops; the program connects again by itself under the saved nickname and joins the
    // channel again.
    relay.cut();
    nora.wait_for_member(channel, nickname);
    EXPECT_EQ(relay.relayed(), 2U);
    expect_own_nick(nickname);
    if (picture != nullptr) page().screenshot_in_both_themes(picture);

    // Nora names the nickname while the server's view is shown: the channel is marked as
    // mentioned, and in it the line marks the name.
    open_server_view(page(), name);
    nora.say(channel, nickname + ": are you back?");
    nora.sync();
    const std::string marked(page()
                                 .wait_until("the sidebar to mark " + channel,
                                             "[...document.querySelectorAll('nav [data-buffer-row]')]"
                                             ".find((b) => K.norm(b.innerText) === arguments[0])?.getAttribute('aria-label')",
                                             "K.norm(document.querySelector('nav[aria-label=Servers]')?.innerText)",
                                             {json::value(channel)})
                                 .as_string());
    EXPECT_EQ(marked, channel + ", mentioned");
    page().open_conversation(marked);
    page().log().wait_for_row("are you back?");
    EXPECT_EQ(page().run("return [...K.rowWith(arguments[0]).querySelectorAll('[data-mention]')].map((e) => e.textContent);",
                         {json::value("are you back?")}),
              json::value(json::array{json::value(nickname)}));

    disconnect_and_remove(page(), name);
  }

  // On the server at `port`: connected as the saved nickname, no backup, in a channel with
  // another person. The network path goes silent: the program's link ends while the server keeps
  // the old connection and the nickname on it. The program's next registrations are refused; it
  // goes on trying, says why, and once the server has let the old connection go, it is back under
  // the saved nickname in the channel.
  void walk_held_nickname(std::uint16_t port, const std::string& label, const char* picture) {
    const std::string n = fresh_suffix();
    const std::string name = label + " " + n;
    const std::string channel = "#held" + n;
    const std::string nickname = "mira" + n;
    LinkRelay relay(port);
    ChatClient nora(port, "nora" + n);
    nora.join(channel);
    connect_through(relay, name, nickname, "", channel);
    nora.wait_for_member(channel, nickname);

    relay.strand();
    const std::string why = "The nickname " + nickname + " is still in use on the server.";
    try {
      page().wait_until("the status strip to say why it reconnects",
                        "K.norm(document.querySelector('[data-retry]')?.innerText ?? '').includes(arguments[0])",
                        "'strip: ' + K.norm(document.querySelector('[data-retry]')?.innerText ?? '(none)') + ' | toasts: ' +"
                        " [...document.querySelectorAll('[data-sonner-toast]')].map((t) => K.norm(t.innerText)).join(' / ')",
                        {json::value(why)}, 30s);
    } catch (const ScenarioFailure& failure) {
      ADD_FAILURE() << failure.what();
    }
    wait_status(page(), name, "reconnecting");
    if (picture != nullptr) page().screenshot_in_both_themes(picture);

    // The server lets the old connection go, as at its own ping time-out.
    relay.let_go();
    nora.wait_for(" QUIT :");
    nora.wait_for_member(channel, nickname);
    wait_status(page(), name, "connected");
    expect_own_nick(nickname);
    EXPECT_EQ(page().count(css("[data-retry]")), 0U);

    disconnect_and_remove(page(), name);
  }
};

TEST_F(NicknameAfterReconnection, ANicknameTheServerStillHoldsAfterASilentDropIsWaitedForAndTakenBack) {
  walk_held_nickname(irc().port(), "Stranded", "held-nickname");
}

TEST_F(NicknameAfterReconnection, ANicknameStillHeldIsWaitedForOnNgircdToo) {
  NgircdServer ngircd;
  walk_held_nickname(ngircd.port(), "Stranded ngIRCd", nullptr);
}

TEST_F(NicknameAfterReconnection, TheSavedNicknameTheServerWelcomesAfterTheLinkDropsIsTheOneShownAndMentioned) {
  walk_saved_nickname(irc().port(), "Relayed", "reconnection-nickname");
}

TEST_F(NicknameAfterReconnection, TheSavedNicknameIsShownAndMentionedAfterTheLinkDropsOnNgircdToo) {
  NgircdServer ngircd;
  walk_saved_nickname(ngircd.port(), "Relayed ngIRCd", nullptr);
}


TEST_F(NicknameAfterReconnection, ABackupNicknameTheServerWelcomesAfterTheLinkDropsIsTheOneShown) {
  const std::string n = fresh_suffix();
  const std::string name = "Relayed " + n;
  const std::string channel = "#backup" + n;
  const std::string nickname = "mira" + n;
  const std::string backup = "mirab" + n;
  LinkRelay relay(irc().port());
  ChatClient nora(irc().port(), "nora" + n);
  nora.join(channel);

  connect_through(relay, name, nickname, backup, channel);
  nora.wait_for_member(channel, nickname);
  expect_own_nick(nickname);

  // The link drops, and while it is down someone else takes the saved nickname: the program's
  // next attempt waits at the relay until the nickname is taken.
  relay.hold();
  relay.cut();
  nora.wait_for(" QUIT :");
  ChatClient taker(irc().port(), nickname);
  relay.release();
  nora.wait_for_member(channel, backup);
  expect_own_nick(backup);

  disconnect_and_remove(page(), name);
}

}  // namespace
}  // namespace kivo_scenarios
