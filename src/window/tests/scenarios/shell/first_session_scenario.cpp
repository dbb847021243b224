// A person's first session, by clicks and keys alone: a fresh profile, a server added through the
// form (TLS with a private authority, services with SASL), connecting with a sign-in, joining a
// channel, talking with someone who mentions them, the command bar, the channel-mode editor,
// marking read, leaving, quitting, and on the next start the old lines shown again. Each step
// leaves a picture of the window in both themes beside the test's output, and no step may show a
// broken layout (a control covered by another, a field too short for its line).

#include "../harness/scenario_test.hpp"
#include "../harness/server_form.hpp"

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

// Joins `channel` from the join dialog of the server's menu and opens it.
void join_from_dialog(PageDriver& page, const std::string& server, const std::string& channel) {
  const Locator dialog = role("dialog");
  page.click(button(server + " menu"));
  page.click(role("menuitem", "Join channel…"));
  page.fill(role("textbox", "Channel").inside(dialog), channel);
  page.click(button("Join").inside(dialog));
  page.wait_gone(dialog);
  page.open_conversation(channel);
}

// Pictures the window in both themes, and fails the step when its layout shows something broken.
void picture(PageDriver& page, const std::string& name) {
  page.screenshot_in_both_themes(name);
  const std::vector<std::string> faults = page.layout_faults();
  std::string all;
  for (const auto& fault : faults) all += "\n  " + fault;
  EXPECT_TRUE(faults.empty()) << name << ":" << all;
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
    picture(page, "first-session-01-first-start");

    // The server form, in the settings: the loopback server over TLS, its certificate trusted as a
    // private authority.
    page.click(button("Menu"));
    Locator settings = role("menuitem", "Settings…");
    settings.exact = false;  // its shortcut is shown beside it
    page.click(settings);
    page.click(button("Add server"));
    fill_server_form(page, {"Loopback", "127.0.0.1", services.tls_port, account, true,
                            services.server.certificate_path, ""});
    picture(page, "first-session-02-server-form");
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
    picture(page, "first-session-03-connect");
    page.click(button("Connect").inside(dialog));
    page.wait_for(text_containing("You are connected to irc.test using TLS"), 30s);
    picture(page, "first-session-04-signed-in");

    // Joining from the join dialog.
    join_from_dialog(page, "Loopback", "#kivo");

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
    picture(page, "first-session-05-said-hello");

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
    picture(page, "first-session-06-mentions-view");

    page.open_conversation("#kivo, mentioned");
    page.log().wait_for_row("welcome, glad you made it");
    EXPECT_EQ(page.text_of(css("[data-mention]").inside(role("log"))), account);
    picture(page, "first-session-07-mentioned-in-channel");

    // The command bar: to the private conversation and back, by the arrow keys.
    choose_in_command_bar(page, "on Loopback", "Open query with bob on Loopback");
    page.log().wait_for_row("psst, a private word");
    picture(page, "first-session-08-query-from-command-bar");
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
    picture(page, "first-session-09-marked-read");

    // The channel-mode editor: moderated and a key; the other person sees the change.
    page.click(button("Channel modes"));
    page.click(role("checkbox", "Moderated (+m)").inside(dialog));
    page.fill(role("textbox", "Key (+k)").inside(dialog), "sesame");
    picture(page, "first-session-10-channel-modes");
    page.click(button("Apply").inside(dialog));
    bob.wait_for(" MODE #kivo +mk :sesame");
    page.press("Escape");
    page.wait_gone(dialog);

    // Leaving through the confirmation, quitting through the confirmation.
    page.click(button("Leave channel"));
    page.wait_for(heading("Leave #kivo?"));
    picture(page, "first-session-12-leave-confirmation");
    page.click(button("Leave").inside(dialog));
    bob.wait_for(" PART :#kivo");
    page.wait_gone(button("#kivo").inside(role("navigation")));

    page.click(button("Quit"));
    page.wait_for(heading("Quit kivo?"));
    picture(page, "first-session-13-quit-confirmation");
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

  // The next start shows what was said, read from the profile: the server's status lines, the
  // private conversation, and, back in the channel, its old lines before anything new.
  ScenarioWindow second(profile);
  PageDriver& again = second.page();
  const Locator dialog = role("dialog");
  try {
    again.click(button("Loopback"));
    again.log().wait_for_row("You are connected to irc.test using TLS");
    picture(again, "first-session-14-second-start");
    again.click(button("Expand Loopback"));
    Locator query = button("bob");
    query.exact = false;  // still marked as unread, or not
    again.click(query.inside(role("navigation")));
    again.log().wait_for_row("psst, a private word");

    again.click(button("Loopback menu"));
    again.click(role("menuitem", "Connect…"));
    // The dialog grows once it has found the saved sign-in; a click before that can land where
    // its Connect button no longer is.
    again.wait_for(button("Forget saved credentials").inside(dialog));
    again.click(button("Connect").inside(dialog));
    // Connected with the saved sign-in: the status view says so under the last session's line.
    Locator status = button("Loopback");
    status.exact = false;  // named for its new activity, or not
    again.click(status.inside(role("navigation")));
    again.wait_until("a second connection line under the first",
                     "K.rows().filter((r) => K.norm(r.innerText).includes(arguments[0])).length >= 2",
                     "K.rows().map((r) => K.norm(r.innerText)).join(' | ')",
                     {json::value("You are connected to irc.test using TLS")}, 30s);
    join_from_dialog(again, "Loopback", "#kivo");
    const auto rows = again.log().every_row();
    const auto row_with = [&](const std::string& words) {
      for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].text.find(words) != std::string::npos) return i;
      return rows.size();
    };
    EXPECT_LT(row_with("hello from a first session"), row_with("walker: welcome, glad you made it"));
    EXPECT_LT(row_with("walker: welcome, glad you made it"), row_with("one more line before you go"));
    EXPECT_LT(row_with("one more line before you go"), rows.size());
    picture(again, "first-session-15-channel-history");
  } catch (const ScenarioFailure& failure) {
    FAIL() << failure.what();
  }
}

}  // namespace
}  // namespace kivo_scenarios
