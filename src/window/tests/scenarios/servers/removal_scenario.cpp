// Removing a saved server in Settings › Servers: its passwords leave the keyring with it, and a
// server whose keyring entries a person already cleared by hand is removed as quietly. Its history
// goes or stays (listed in the sidebar under "Removed servers") as the person chose.

#include "../harness/secret_service.hpp"
#include "server_scenario.hpp"

#include "testing/daemon.hpp"

#include <thread>

namespace kivo_scenarios {
namespace {

class ServerRemoval : public ServerScenario {
 protected:
  // Adds a server over TLS (nothing listens there: it is never connected) with one stored line
  // of history; answers its id.
  std::int64_t add_with_history(const std::string& name) {
    add_server(page(), {name, "127.0.0.1", kivo_testing::free_ports(1)[0], "leaver", true});
    const std::int64_t id = server_id(window(), name);
    window().store_line(id, "#kept", "someone", "a line of " + name, 1'700'000'000);
    return id;
  }

  // Nothing says that the removal went wrong or left secrets behind; the settings stay open.
  void expect_no_complaint() {
    EXPECT_FALSE(page().shows(css("[data-sonner-toast]"))) << page().text_of(css("[data-sonner-toast]"));
    EXPECT_FALSE(page().shows(text_containing("still in the system credential store")));
    EXPECT_TRUE(page().shows(saved_servers()));
  }

  // Waits until the profile holds no line of the server any more (its rows go in steps).
  bool wait_history_gone(std::int64_t id) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (window().stored_count(id) > 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
};

TEST_F(ServerRemoval, RemovingAServerDeletesItsKeyringEntriesAndItsHistory) {
  const std::string name = "Leaving with secrets";
  const std::int64_t id = add_with_history(name);
  const std::string prefix = "server:" + std::to_string(id) + ":";

  EXPECT_EQ(save_nickserv_password(page(), "Nick-secret-31"), "NickServ password saved in the system credential store.");
  page().click(role("radio", "SOCKS5").inside(role("radiogroup", "Server proxy")));
  page().fill(role("textbox", "Proxy address"), "127.0.0.1");
  page().fill(role("textbox", "Proxy port"), "1080");
  page().fill(role("textbox", "Proxy username"), "walker");
  page().fill(role("textbox", "Proxy password"), "Proxy-secret-32");
  page().click(button("Save proxy password"));
  page().wait_for(text("Proxy password saved in the system credential store."));
  ASSERT_TRUE(keyring_holds(prefix + "nickserv"));
  ASSERT_TRUE(keyring_holds(prefix + "proxy"));

  remove_edited(page(), name, false);
  expect_no_complaint();
  EXPECT_FALSE(keyring_holds(prefix + "nickserv"));
  EXPECT_FALSE(keyring_holds(prefix + "proxy"));
  EXPECT_TRUE(wait_history_gone(id));
  close_servers(page());
  wait_removed(page(), name, false);
}

TEST_F(ServerRemoval, AServerWhoseKeyringEntriesAreGoneIsRemovedAndItsHistoryKept) {
  const std::string name = "Cleared by hand";
  const std::int64_t id = add_with_history(name);
  const std::string account = "server:" + std::to_string(id) + ":nickserv";
  EXPECT_EQ(save_nickserv_password(page(), "Nick-secret-33"), "NickServ password saved in the system credential store.");
  ASSERT_TRUE(keyring_holds(account));
  keyring_forget(account);

  remove_edited(page(), name, true);
  expect_no_complaint();
  // Kept as a removed server, whose history can still be deleted.
  close_servers(page());
  wait_removed(page(), name, true);
  EXPECT_EQ(window().stored_count(id), 1U);

  server_menu(page(), name, "Delete history…");
  const Locator question = role("dialog", "Delete the history of " + name + "?");
  page().click(button("Delete saved history").inside(question));
  page().wait_gone(question);
  wait_removed(page(), name, false);
  EXPECT_TRUE(wait_history_gone(id));
}

}  // namespace
}  // namespace kivo_scenarios
