/*
 * Drives the tray icon, its menu and the quit timer mostly through a FakeShell, whose ports record
 * what the code asked for. Each such test makes its own shell, so builds, window calls, emitted
 * events and exit code start fresh. Quitting has two paths: the page is told and a timer guards
 * the exit, or the telling fails and the exit comes at once. The last two tests do without the
 * fake and check a real timer thread and the version texts.
 */
#include "fake_shell.hpp"

#include "irc/protocol/ctcp.hpp"
#include "main/about.hpp"
#include "main/quit.hpp"
#include "main/tray.hpp"

#include <gtest/gtest.h>

#include <future>

namespace kivo_desktop::testing {
namespace {

const AppInfo info{"1.4.2", "xx.kivo.client", true};

TEST(Tray, FollowsTheSwitchAndIsBuiltOnce) {
  FakeShell shell;
  ASSERT_TRUE(sync_tray(shell.ports(), info, false));
  EXPECT_EQ(shell.builds, 0);

  // The second call finds the icon already there, so `builds` stays at 1.
  ASSERT_TRUE(sync_tray(shell.ports(), info, true));
  ASSERT_TRUE(sync_tray(shell.ports(), info, true));
  EXPECT_EQ(shell.builds, 1);
  ASSERT_TRUE(shell.icon);
  EXPECT_EQ(shell.icon->id, "main");
  EXPECT_EQ(shell.icon->tooltip, "kivo");
  EXPECT_EQ(shell.icon->items[0].id, "tray-show");
  EXPECT_EQ(shell.icon->items[0].label, "Show kivo");
  EXPECT_EQ(shell.icon->items[1].id, "tray-quit");
  EXPECT_EQ(shell.icon->items[1].label, "Quit kivo");
  EXPECT_TRUE(shell.icon->items[0].enabled && shell.icon->items[1].enabled);
  EXPECT_TRUE(shell.icon->with_icon);

  ASSERT_TRUE(sync_tray(shell.ports(), info, false));
  EXPECT_FALSE(shell.icon);
  // The third AppInfo field decides `with_icon`: true in `info`, false here.
  EXPECT_FALSE(tray_icon_spec(AppInfo{"1", "x", false}).with_icon);
}

TEST(Tray, ABuildErrorIsAnswered) {
  FakeShell shell;
  shell.tray_error = "no tray on this desktop";
  auto synced = sync_tray(shell.ports(), info, true);
  ASSERT_FALSE(synced);
  EXPECT_EQ(synced.error().text, "no tray on this desktop");
}

TEST(TrayMenu, ShowBringsTheWindowBackWithFocus) {
  FakeShell shell;
  handle_tray_menu(shell.ports(), "tray-show");
  EXPECT_EQ(shell.window_calls, (std::vector<std::string>{"show", "unminimize", "focus"}));

  FakeShell gone;
  gone.window_exists = false;
  handle_tray_menu(gone.ports(), "tray-show");
  EXPECT_TRUE(gone.window_calls.empty());
}

TEST(TrayMenu, OtherIdsAreIgnored) {
  FakeShell shell;
  // Ids must match exactly in case, spacing and length; "main" is the icon's id, not a menu
  // item's.
  for (const char* id : {"Tray-Show", "tray-show ", "tray-quit2", "", "main"}) handle_tray_menu(shell.ports(), id);
  EXPECT_TRUE(shell.window_calls.empty());
  EXPECT_TRUE(shell.emitted.empty());
  EXPECT_EQ(shell.exit_code, -1);
}

TEST(TrayMenu, QuitAsksThePageFirstAndForcesTheExitLater) {
  FakeShell shell;
  handle_tray_menu(shell.ports(), "tray-quit");
  EXPECT_EQ(shell.emitted, (std::vector<std::string>{"main quit-requested null"}));
  EXPECT_EQ(shell.exit_code, -1);
  EXPECT_EQ(shell.timer_delay, std::chrono::milliseconds(3000));
}

TEST(TrayMenu, QuitExitsAtOnceWhenThePageCannotBeTold) {
  FakeShell shell;
  shell.emit_works = false;
  handle_tray_menu(shell.ports(), "tray-quit");
  EXPECT_EQ(shell.exit_code, 0);
  EXPECT_FALSE(shell.timer_delay);
}

TEST(QuitTimer, ExitsFromItsOwnThread) {
  struct Signalled : Exit {
    std::promise<int> code;
    void exit(int c) override { code.set_value(c); }
  } exit;
  auto code = exit.code.get_future();
  exit_later_on_thread(exit, std::chrono::milliseconds(0));
  // get() blocks until exit() runs on the other thread, so no sleep is needed.
  EXPECT_EQ(code.get(), 0);
}

TEST(About, VersionTextsCarryThePlatform) {
  EXPECT_EQ(about_json("1.4.2"), R"({"version":"1.4.2","platform":"linux","arch":"x86_64"})");
  EXPECT_EQ(ctcp_version_text("1.4.2"), "kivo v1.4.2 [by vorn] (linux/x86_64)");
  announce_client_version("1.4.2");
  EXPECT_EQ(kivo_core::ctcp::client_version(), "kivo v1.4.2 [by vorn] (linux/x86_64)");
}

}  // namespace
}  // namespace kivo_desktop::testing
