// A person's first session, by clicks and keys alone: a fresh profile, a server added through the
// form (TLS with a private authority, services with SASL), connecting with a sign-in, joining a
// channel, talking with someone who mentions them, the command bar, the channel-mode editor,
// marking read, leaving, quitting, and the history still there on the next start. Each step
// leaves a picture of the window in both themes beside the test's output.

#include "../scenario_test.hpp"
#include "../server_form.hpp"

#include "peers/services_daemons.hpp"

#include <unistd.h>

namespace kivo_scenarios {
namespace {

constexpr const char* account = "walker";
constexpr const char* account_password = "walker-passphrase-1";

// A fresh profile for each run of the scenario (the binary may repeat it).
std::string fresh_profile_name() {
  static int runs = 0;
  return "first-session-" + std::to_string(getpid()) + "-" + std::to_string(++runs);
}

// Opens the command bar with Control+K, narrows it to `query`, walks the list with the arrow
// keys until `choice` is the selected entry and runs it with Enter.
void choose_in_command_bar(PageDriver& page, const std::string& query, const std::string& choice) {
  page.press_with_control("k");
  const Element field = page.wait_for(role("textbox", "Command"));
  page.driver().send_keys(field, query);
  // An entry shows its group before its words ("Buffer Open #kivo on Loopback").
  Locator entry = role("option", choice);
  entry.exact = false;
  page.wait_for(entry.inside(role("listbox", "Commands")));
  for (int step = 0; step < 40; ++step) {
    if (page.shows(css("[role=option][aria-selected=true]")) &&
        page.text_of(css("[role=option][aria-selected=true]")).find(choice) != std::string::npos) {
      page.press("Enter");
      page.wait_gone(role("listbox", "Commands"));
      return;
    }
    page.press("ArrowDown");
  }
  throw ScenarioFailure("the arrow keys never selected \"" + choice + "\" in the command bar");
}

TEST_F(PageScenario, AFirstSessionFromAnEmptyProfileToQuitAndBack) {
  if (!IrcServer::available() || !kivo_testing::find_program("atheme-services"))
    GTEST_SKIP() << "inspircd and atheme-services are needed";
  peers_test::ServicesDaemons services;
  ASSERT_EQ(services.start(), "");
  ASSERT_EQ(services.register_account(account, account_password,
                                      "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:"
                                      "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF"),
            "");
  const std::string profile = fresh_profile_name();
  {
    ScenarioWindow first(profile, KeepExitCode{});
    PageDriver& page = first.page();
    // A failing step is reported while the window is still there to be pictured.
    try {

    // First start: the profile's suggested network, not connected, and the way to the servers.
    page.wait_for(button("Norvalen menu").inside(role("navigation")));
    page.wait_for(text("Connect to a server to get started"));
    page.screenshot_in_both_themes("first-session-01-first-start");

    // The server form: the loopback server over TLS, its certificate trusted as a private authority.
    page.click(button("Servers"));
    page.click(button("Add server"));
    fill_server_form(page, {"Loopback", "127.0.0.1", services.tls_port, account, true,
                            services.server.certificate_path, ""});
    page.screenshot_in_both_themes("first-session-02-server-form");
    page.click(button("Add server").inside(css("form")));
    page.wait_for(button("Loopback menu").inside(role("navigation")));
    page.press("Escape");
    page.wait_gone(role("textbox", "Address"));

    // Connecting with a SASL sign-in.
    page.click(button("Loopback menu"));
    page.click(role("menuitem", "Connect…"));
    const Locator dialog = role("dialog");
    page.click(role("switch", "Sign in (SASL PLAIN)").inside(dialog));
    page.fill(role("textbox", "Account").inside(dialog), account);
    page.fill(role("textbox", "Password").inside(dialog), account_password);
    page.screenshot_in_both_themes("first-session-03-connect");
    page.click(button("Connect").inside(dialog));
    page.wait_for(text_containing("You are connected to irc.test using TLS"), 30s);
    page.screenshot_in_both_themes("first-session-04-signed-in");

    // Joining from the join dialog.
    page.click(button("Loopback menu"));
    page.click(role("menuitem", "Join channel…"));
    page.fill(role("textbox", "Channel").inside(dialog), "#kivo");
    page.click(button("Join").inside(dialog));
    page.wait_gone(dialog);
    page.open_conversation("#kivo");

    // Saying something; the other person hears it, answers, and mentions the nickname while the
    // Mentions view is open.
    ChatClient bob(services.plain_port, "bob");
    // The sign-in took: the services know the nickname as the account's.
    bob.send(std::string("WHOIS ") + account);
    bob.wait_for(std::string(" 330 bob ") + account + " " + account + " :");
    bob.join("#kivo");
    page.type(role("textbox", "Message #kivo"), "hello from a first session\xee\x80\x87");
    page.log().wait_for_row("hello from a first session");
    bob.wait_for("PRIVMSG #kivo :hello from a first session");
    page.screenshot_in_both_themes("first-session-05-said-hello");

    page.click(button("Menu"));
    page.click(role("menuitem", "Mentions"));
    Locator open_view = css("nav [aria-current=page]");
    open_view.text = "Mentions";
    page.wait_for(open_view);
    bob.say("#kivo", std::string(account) + ": welcome, glad you made it");
    bob.say(account, "psst, a private word");
    bob.sync();
    page.log().wait_for_row("welcome, glad you made it");
    page.wait_for(button("#kivo, mentioned").inside(role("navigation")));
    // The private word opens a conversation of its own, marked new.
    Locator marked_query = button("bob, ");
    marked_query.exact = false;
    page.wait_for(marked_query.inside(role("navigation")));
    page.screenshot_in_both_themes("first-session-06-mentions-view");

    page.open_conversation("#kivo, mentioned");
    page.log().wait_for_row("welcome, glad you made it");
    EXPECT_EQ(page.text_of(css("[data-mention]").inside(role("log"))), account);
    page.screenshot_in_both_themes("first-session-07-mentioned-in-channel");

    // The command bar: to the private conversation and back, by the arrow keys.
    choose_in_command_bar(page, "on Loopback", "Open query with bob on Loopback");
    page.log().wait_for_row("psst, a private word");
    page.screenshot_in_both_themes("first-session-08-query-from-command-bar");
    // Meanwhile the channel goes on; back there, the new line waits to be marked read.
    bob.say("#kivo", "one more line before you go");
    bob.sync();
    page.wait_for(button("#kivo, unread").inside(role("navigation")));
    choose_in_command_bar(page, "on Loopback", "Open #kivo on Loopback");
    page.wait_for(role("textbox", "Message #kivo"));
    page.log().wait_for_row("one more line before you go");
    // Shown at the end of the log, the line counts as read: the row loses its mark and there is
    // nothing left for "Mark as read".
    Locator read_row = css("nav [data-buffer-row]:not([aria-label])");
    read_row.text = "#kivo";
    page.wait_for(read_row);
    page.wait_for(css("button[aria-label='Mark as read']:disabled"));
    page.screenshot_in_both_themes("first-session-09-marked-read");

    // The channel-mode editor: moderated and a key; the other person sees the change.
    page.click(button("Channel modes"));
    page.click(role("checkbox", "Moderated (+m)").inside(dialog));
    page.fill(role("textbox", "Key (+k)").inside(dialog), "sesame");
    page.screenshot_in_both_themes("first-session-10-channel-modes");
    page.click(button("Apply").inside(dialog));
    bob.wait_for(" MODE #kivo +mk :sesame");
    page.press("Escape");
    page.wait_gone(dialog);

    // Leaving through the confirmation, quitting through the confirmation.
    page.click(button("Leave channel"));
    page.wait_for(heading("Leave #kivo?"));
    page.screenshot_in_both_themes("first-session-12-leave-confirmation");
    page.click(button("Leave").inside(dialog));
    bob.wait_for(" PART :#kivo");
    page.wait_gone(button("#kivo").inside(role("navigation")));

    page.click(button("Quit"));
    page.wait_for(heading("Quit kivo?"));
    page.screenshot_in_both_themes("first-session-13-quit-confirmation");
    const Element quit = page.wait_for(button("Quit").inside(dialog));
    try {
      page.driver().click(quit);
    } catch (const ScenarioFailure&) {
      // The program may be gone before the driver answers the click.
    }
    EXPECT_EQ(first.wait_exit(), std::optional<int>(0));
    } catch (const ScenarioFailure& failure) {
      FAIL() << failure.what();
    }
  }

  // The next start finds the server and what was said, kept in the profile.
  ScenarioWindow second(profile, KeepExitCode{});
  second.page().wait_for(button("Loopback menu").inside(role("navigation")));
  second.page().screenshot_in_both_themes("first-session-14-second-start");
  std::int64_t loopback = 0;
  const json::value servers = second.invoke("list_servers");
  for (const auto& server : servers.as_array())
    if (server.as_object().at("name") == "Loopback") loopback = server.as_object().at("id").as_int64();
  const auto said = [&](const std::string& buffer) {
    std::string all;
    for (const auto& line : second.stored_lines(loopback, buffer)) all += line.sender + ": " + line.text + "\n";
    return all;
  };
  EXPECT_NE(said("#kivo").find("walker: hello from a first session"), std::string::npos) << said("#kivo");
  EXPECT_NE(said("#kivo").find("bob: walker: welcome, glad you made it"), std::string::npos) << said("#kivo");
  EXPECT_NE(said("bob").find("bob: psst, a private word"), std::string::npos) << said("bob");
}

}  // namespace
}  // namespace kivo_scenarios
