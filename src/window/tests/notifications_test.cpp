// Desktop notifications: asked for on the bus without waiting for the service's answer, with what
// the page gave, and the service's reason alone when there is none.

#include "notification_service.hpp"
#include "window/notifications.hpp"

#include "testing/daemon.hpp"
#include "testing/session_bus.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using kivo_desktop::window::show_notification_on;
using Outcome = kivo_core::Result<void, kivo_core::TextError>;

// A session bus of the test's own, with nothing on it, and a connection to it.
class PrivateBus : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto program = kivo_testing::find_program("dbus-daemon");
    if (!program) GTEST_SKIP() << "dbus-daemon is not installed";
    const auto config = folder_.path() / "bus.conf";
    std::ofstream(config) << kivo_testing::bare_session_bus_config(folder_.path());
    daemon_ = kivo_testing::Daemon::start({"dbus-daemon",
                                           {*program, "--config-file=" + config.string(), "--nofork", "--print-address"},
                                           folder_.path(),
                                           folder_.file("bus.log")});
    ASSERT_TRUE(daemon_->wait_for_log(",guid=")) << daemon_->describe();
    const std::string log = daemon_->log();
    const auto start = log.find("unix:");
    address_ = log.substr(start, log.find('\n', start) - start);
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(connection_, nullptr);
  }
  void TearDown() override {
    if (connection_ != nullptr) g_object_unref(connection_);
  }

  // Runs this thread's main context until the outcome is there, for 20 s at most.
  static void settle(const std::optional<Outcome>& outcome) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!outcome && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  }

  kivo_testing::RunFolder folder_;
  std::unique_ptr<kivo_testing::Daemon> daemon_;
  std::string address_;
  GDBusConnection* connection_ = nullptr;
};

TEST_F(PrivateBus, ANotificationIsAskedForWithoutWaitingForTheServicesAnswer) {
  // The service takes a while, as a busy desktop may: the caller (the window's GUI thread) goes on
  // meanwhile and hears of the outcome later.
  kivo_window_testing::NotificationService service(std::chrono::milliseconds(1500), address_);
  ASSERT_TRUE(service.running());
  std::optional<Outcome> outcome;
  show_notification_on(connection_, "bob (Libera)", "New message", std::string("message-new-instant"),
                       [&](Outcome shown) { outcome = std::move(shown); });
  EXPECT_FALSE(outcome) << "the call waited for the service's answer";
  settle(outcome);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome) << outcome->error().text;
  const auto shown = service.last();
  EXPECT_EQ(shown.app_name, "kivo");
  EXPECT_EQ(shown.summary, "bob (Libera)");
  EXPECT_EQ(shown.body, "New message");
  EXPECT_EQ(shown.sound, "message-new-instant");
}

// Message texts come from other people. A service that reads markup in bodies gets them escaped,
// so that they show as written; one that does not gets them unchanged. The service is asked what
// it can do once per bus, and notifications asked for meanwhile keep their order.
TEST_F(PrivateBus, OtherPeoplesMarkupReachesTheBodyAsText) {
  const std::string bold = "<b>bold</b> & <i>x</i>";
  const std::string link = "<a href=\"http://127.0.0.1:9/\">here</a> &";
  struct Case {
    std::vector<std::string> capabilities;
    std::string bold_body;
    std::string link_body;
  };
  const Case cases[] = {
      {{"body", "body-markup", "body-hyperlinks"},
       "&lt;b&gt;bold&lt;/b&gt; &amp; &lt;i&gt;x&lt;/i&gt;",
       "&lt;a href=\"http://127.0.0.1:9/\"&gt;here&lt;/a&gt; &amp;"},
      {{"body", "actions"}, bold, link},
  };
  for (const auto& c : cases) {
    // A bus connection of its own: what the last service said is kept on the last connection.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    {
      kivo_window_testing::NotificationService service(std::chrono::milliseconds(0), address_, c.capabilities);
      ASSERT_TRUE(service.running());
      std::optional<Outcome> first;
      std::optional<Outcome> second;
      std::optional<Outcome> third;
      show_notification_on(bus, "<bob> (Libera)", bold, std::nullopt, [&](Outcome shown) { first = std::move(shown); });
      show_notification_on(bus, "bob (Libera)", link, std::nullopt, [&](Outcome shown) { second = std::move(shown); });
      settle(second);
      settle(first);
      show_notification_on(bus, "bob (Libera)", "plain", std::nullopt, [&](Outcome shown) { third = std::move(shown); });
      settle(third);
      ASSERT_TRUE(first && second && third);
      EXPECT_TRUE(*first && *second && *third);
      const auto shown = service.shown();
      ASSERT_EQ(shown.size(), 3U);
      EXPECT_EQ(shown[0].summary, "<bob> (Libera)") << "the summary is plain text";
      EXPECT_EQ(shown[0].body, c.bold_body);
      EXPECT_EQ(shown[1].body, c.link_body);
      EXPECT_EQ(shown[2].body, "plain");
      EXPECT_EQ(service.asked_capabilities(), 1);
    }
    g_object_unref(bus);
  }
}

TEST_F(PrivateBus, WithoutAServiceTheReasonAloneIsAnswered) {
  std::optional<Outcome> outcome;
  show_notification_on(connection_, "T", "B", std::nullopt, [&](Outcome shown) { outcome = std::move(shown); });
  settle(outcome);
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  const std::string& reason = outcome->error().text;
  EXPECT_EQ(reason.find("GDBus.Error"), std::string::npos) << reason;
  EXPECT_TRUE(reason.size() > 1 && reason.back() == '.') << reason;
}

}  // namespace
