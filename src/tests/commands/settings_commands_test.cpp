// Ignores, the mention and monitor feeds, the proxy and the general settings through the
// dispatcher: what is stored, what reaches a running session at once, and the tray icon that
// follows the keep-running switch.
#include "live_app_fixture.hpp"

#include "main/tray.hpp"
#include "servers/store/database.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo_desktop::testing {
namespace {

using namespace kivo_testing;
using live::granted;
using live::then_closed;

const std::string defaults_json =
    R"({"showJoin":true,"showPart":true,"showQuit":true,"showKick":true,"showNickChange":true,)"
    R"("replyVersion":true,"replyTime":true,"replyPing":true,"replySource":true,"keepRunning":false,)"
    R"("notifyDirect":true,"notifyMentions":true,"notifyChannel":false,"notifyContent":false,)"
    R"("notifySound":false,"sendTyping":false,"checkUpdates":false})";

std::string keep_running(bool on) { return std::string(R"({"settings":{"keepRunning":)") + (on ? "true" : "false") + "}}"; }

class SettingsCommands : public LiveAppTest {
 protected:
  // Runs `sql` on the profile database.
  void sql(const std::string& text) {
    auto store = *app().profile->store();
    ASSERT_TRUE((*store->lock())->connection().execute(text));
  }

  // A message as the recorder would have stored it, `seconds` after 2026-01-01.
  void stored(const std::string& buffer, const std::string& sender, const std::string& text, int seconds) {
    auto store = *app().profile->store();
    auto added = (*store->lock())->append_received(1, buffer, sender, text, (1767225600 + seconds) * 1000LL, std::nullopt);
    ASSERT_TRUE(added) << added.error().display();
  }
};

TEST_F(SettingsCommands, IgnoresAreStoredWithoutAConnection) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"id":1,"nick":"Alice","channel":""})", "null"},
      {R"({"id":1,"nick":"ALICE","channel":""})", "That nickname is already ignored."},
      {R"({"id":1,"nick":"alice","channel":"#c"})", "null"},  // one channel, beside every channel
      {R"({"id":1,"nick":"","channel":""})", "Enter one nickname to ignore."},
      {R"({"id":1,"nick":"a b","channel":""})", "Enter one nickname to ignore."},
      {R"({"id":1,"nick":"a,b","channel":""})", "Enter one nickname to ignore."},
      {R"({"id":1,"nick":"#a","channel":""})", "Enter one nickname to ignore."},
      {R"({"id":1,"nick":":a","channel":""})", "Enter one nickname to ignore."},
      {R"({"id":1,"nick":"bob","channel":"c"})", "Enter a valid channel."},
      {R"({"id":99,"nick":"bob","channel":""})", "Server not found."},
  };
  for (const auto& [args, answer] : cases) {
    const Answer got = call("add_ignore", args);
    EXPECT_EQ(got ? *got : got.error().text, answer) << args;
  }
  EXPECT_EQ(value_of(call("list_ignores", R"({"id":1})")),
            R"([{"nick":"Alice","channel":""},{"nick":"alice","channel":"#c"}])");
  EXPECT_EQ(error_of(call("remove_ignore", R"({"id":1,"nick":"carol","channel":""})")), "That nickname is not ignored.");
  EXPECT_EQ(value_of(call("remove_ignore", R"({"id":1,"nick":"ALICE","channel":""})")), "null");
  EXPECT_EQ(value_of(call("list_ignores", R"({"id":1})")), R"([{"nick":"alice","channel":"#c"}])");
  // A poisoned `Sessions` only means no session is told.
  app().sessions.poison_for_test();
  EXPECT_EQ(value_of(call("add_ignore", R"({"id":1,"nick":"dave","channel":""})")), "null");
}

TEST_F(SettingsCommands, AnIgnoreReachesTheRunningSessionAtOnce) {
  FakeIrcServer server;
  server.add_connection(granted("", then_closed({
      send(":alice!a@host PRIVMSG kivo :before"),
      expect("PING :ignored"),
      send(":alice!a@host PRIVMSG kivo :hidden"),
      send(":bob!b@host PRIVMSG kivo :shown"),
      expect("PING :forgiven"),
      send(":alice!a@host PRIVMSG kivo :again"),
  })));
  connect(1, server);
  const auto text_is = [](const std::string& text) {
    return [text](const JournalEvent& e) {
      const auto* m = std::get_if<kivo_core::irc::events::Message>(&e.event.kind);
      return m != nullptr && m->text == text;
    };
  };
  ASSERT_TRUE(wait_for(1, text_is("before")));
  ASSERT_EQ(value_of(call("add_ignore", R"({"id":1,"nick":"ALICE","channel":""})")), "null");
  ASSERT_EQ(value_of(call("send_raw", R"({"id":1,"line":"PING :ignored"})")), "null");
  ASSERT_TRUE(wait_for(1, text_is("shown")));
  ASSERT_EQ(value_of(call("remove_ignore", R"({"id":1,"nick":"alice","channel":""})")), "null");
  ASSERT_EQ(value_of(call("send_raw", R"({"id":1,"line":"PING :forgiven"})")), "null");
  ASSERT_TRUE(wait_for(1, text_is("again")));
  for (const auto& e : seen(1)) EXPECT_FALSE(text_is("hidden")(e));
  disconnect(1);
  EXPECT_EQ(server.finish(), session_harness::kNoFailures);
}

TEST_F(SettingsCommands, MentionsAndMonitoredChannels) {
  stored("#c", "bob", "hello tester", 1);   // the saved nickname
  stored("#c", "bob", "hello kivo", 2);     // the nickname a live connection uses
  stored("#c", "tester", "tester here", 3);  // the user's own line
  stored("#d", "carol", "quiet", 4);

  // No connection: only the saved nickname counts, and no channel is joined.
  const auto mentions = value_of(call("list_mentions"));
  EXPECT_NE(mentions.find("hello tester"), std::string::npos) << mentions;
  EXPECT_EQ(mentions.find("hello kivo"), std::string::npos) << mentions;
  EXPECT_EQ(mentions.find("tester here"), std::string::npos) << mentions;
  EXPECT_EQ(value_of(call("list_monitored")), "[]");

  FakeIrcServer server;
  server.add_connection(granted("", then_closed({
      expect("JOIN #c"),
      send(":kivo!k@host JOIN #c"),
      expect("WHO #c"),
  })));
  connect(1, server);
  ASSERT_EQ(value_of(call("join_channel", R"({"id":1,"channel":"#c","key":""})")), "null");
  ASSERT_TRUE(wait_joined(1, "#c"));
  const auto live_mentions = value_of(call("list_mentions"));
  EXPECT_NE(live_mentions.find("hello kivo"), std::string::npos) << live_mentions;
  EXPECT_NE(live_mentions.find("hello tester"), std::string::npos) << live_mentions;
  const auto monitored = value_of(call("list_monitored"));
  EXPECT_NE(monitored.find(R"("buffer":"#c")"), std::string::npos) << monitored;
  EXPECT_EQ(monitored.find(R"("buffer":"#d")"), std::string::npos) << monitored;

  EXPECT_EQ(value_of(call("clear_mentions")), "null");
  EXPECT_EQ(value_of(call("list_mentions")), "[]");
  EXPECT_NE(value_of(call("list_monitored")), "[]");  // the other feed keeps its messages
  EXPECT_EQ(value_of(call("clear_monitor")), "null");
  EXPECT_EQ(value_of(call("list_monitored")), "[]");

  app().sessions.poison_for_test();
  EXPECT_EQ(error_of(call("list_mentions")), "Connections are unavailable.");
  EXPECT_EQ(error_of(call("list_monitored")), "Connections are unavailable.");
  disconnect(1);
  EXPECT_EQ(server.finish(), session_harness::kNoFailures);
}

TEST_F(SettingsCommands, RulesAndProxyAreStoredWhole) {
  const std::string mention_defaults = value_of(call("mention_rules"));
  ASSERT_EQ(mention_defaults.front(), '{');
  EXPECT_EQ(value_of(call("set_mention_rules", R"({"rules":)" + mention_defaults + "}")), "null");
  EXPECT_EQ(value_of(call("mention_rules")), mention_defaults);
  const std::string monitor_defaults = value_of(call("monitor_rules"));
  EXPECT_EQ(value_of(call("set_monitor_rules", R"({"rules":)" + monitor_defaults + "}")), "null");
  EXPECT_EQ(value_of(call("monitor_rules")), monitor_defaults);

  EXPECT_EQ(value_of(call("proxy_settings")), R"({"kind":"none","host":"","port":0,"username":""})");
  EXPECT_EQ(value_of(call("set_proxy_settings", R"({"settings":{"kind":"tor","host":"","port":0,"username":"x"}})")),
            "null");
  EXPECT_EQ(value_of(call("proxy_settings")), R"({"kind":"tor","host":"127.0.0.1","port":9050,"username":""})");
  EXPECT_EQ(error_of(call("set_proxy_settings", R"({"settings":{"kind":"socks5","host":"","port":1080,"username":""}})")),
            "Enter the proxy's address and port.");

  make_app(std::nullopt);  // a profile awaiting its upgrade
  for (const char* command : {"mention_rules", "monitor_rules", "proxy_settings", "list_mentions", "clear_mentions"})
    EXPECT_EQ(error_of(call(command)), "The local profile needs an upgrade.") << command;
}

TEST_F(SettingsCommands, GeneralSettingsShowTheLiveValueAndTheTray) {
  EXPECT_EQ(value_of(call("general_settings")),
            R"({"settings":)" + defaults_json + R"(,"error":null,"trayMissing":false,"updatesSupported":false})");

  // Saved: the icon follows, the live value changes, a missing icon is forgotten.
  app().tray_missing = true;
  EXPECT_EQ(value_of(call("set_general_settings", keep_running(true))), "null");
  EXPECT_TRUE(shell_.icon);
  EXPECT_TRUE(app().profile->live_settings().get().keepRunning);
  EXPECT_FALSE(app().tray_missing);
  EXPECT_TRUE((*(*app().profile->store())->lock())->general_settings()->keepRunning);
  EXPECT_EQ(value_of(call("set_general_settings", keep_running(true))), "null");
  EXPECT_EQ(shell_.builds, 1);  // already there: not built again

  // Off removes the icon, and clears the flag even when no icon was ever shown.
  app().tray_missing = true;
  EXPECT_EQ(value_of(call("set_general_settings", keep_running(false))), "null");
  EXPECT_FALSE(shell_.icon);
  EXPECT_NE(value_of(call("general_settings")).find(R"("trayMissing":false)"), std::string::npos);

  // The stored document turned unreadable: the live value is answered with the store's text.
  sql("UPDATE settings SET value = 'not json' WHERE name = 'general'");
  const std::string damaged = value_of(call("general_settings"));
  EXPECT_NE(damaged.find(R"("keepRunning":false)"), std::string::npos) << damaged;
  EXPECT_NE(damaged.find(R"("error":"The saved General settings are unreadable.")"), std::string::npos) << damaged;
}

TEST_F(SettingsCommands, WhetherTheTrayIsMissingIsAskedAnewWhileKeepRunningIsOn) {
  const auto missing = [&] {
    const std::string answer = value_of(call("general_settings"));
    return answer.find(R"("trayMissing":true)") != std::string::npos;
  };
  // Built where nothing shows it: missing, although the save went through and cleared the flag.
  shell_.no_tray_shows = "no tray on the desktop";
  EXPECT_EQ(value_of(call("set_general_settings", keep_running(true))), "null");
  EXPECT_TRUE(shell_.icon);
  EXPECT_FALSE(app().tray_missing);
  EXPECT_TRUE(missing());

  // A tray came since: the icon is shown now, whatever start-up found.
  shell_.no_tray_shows.reset();
  app().tray_missing = true;
  EXPECT_FALSE(missing());
  // And went again.
  shell_.no_tray_shows = "the tray went away";
  EXPECT_TRUE(missing());

  // Keep-running off: the close ends the program anyway, and the flag is answered as it stands.
  EXPECT_EQ(value_of(call("set_general_settings", keep_running(false))), "null");
  EXPECT_FALSE(missing());
}

TEST_F(SettingsCommands, TrayIsPutBackWhenTheSettingsCannotBeStored) {
  // The icon cannot be shown: nothing is stored and nothing changes.
  shell_.tray_error = "no tray on this desktop";
  app().tray_missing = true;
  EXPECT_EQ(error_of(call("set_general_settings", keep_running(true))), "The tray icon could not be shown or removed.");
  EXPECT_FALSE(app().profile->live_settings().get().keepRunning);
  EXPECT_TRUE(app().tray_missing);
  EXPECT_FALSE((*(*app().profile->store())->lock())->general_settings()->keepRunning);
  shell_.tray_error.reset();

  // The store refuses: the icon shown for the new value goes again.
  auto store = *app().profile->store();
  store->poison_for_test();
  EXPECT_EQ(error_of(call("set_general_settings", keep_running(true))), "The local profile is unavailable.");
  EXPECT_EQ(shell_.builds, 2);
  EXPECT_FALSE(shell_.icon);
  EXPECT_FALSE(app().profile->live_settings().get().keepRunning);
  EXPECT_TRUE(app().tray_missing);
  EXPECT_EQ(error_of(call("general_settings")), "The local profile is unavailable.");

  // A profile awaiting its upgrade: the icon is put back as it was, here shown.
  make_app(std::nullopt);
  kivo_core::GeneralSettings running;
  running.keepRunning = true;
  app().profile->live_settings().set(running);
  ASSERT_TRUE(sync_tray(shell_.ports(), app().info, true));
  EXPECT_EQ(error_of(call("set_general_settings", keep_running(false))), "The local profile needs an upgrade.");
  EXPECT_TRUE(shell_.icon);
  EXPECT_TRUE(app().profile->live_settings().get().keepRunning);
  EXPECT_EQ(error_of(call("general_settings")), "The local profile needs an upgrade.");
}

}  // namespace
}  // namespace kivo_desktop::testing
