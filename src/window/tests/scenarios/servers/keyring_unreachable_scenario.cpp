// A desktop with no keyring on its session bus: a password a person asks to save is refused with
// a sentence that says why, the connection it came with still goes ahead, and the password is
// written nowhere in the profile instead.

#include "../harness/secret_service.hpp"
#include "server_scenario.hpp"
#include "services.hpp"

#include <cstdlib>
#include <memory>

namespace kivo_scenarios {
namespace {

constexpr const char* unavailable = "The system credential store is unavailable or access was denied.";

// The program started on `bus` instead of the binary's own (which has the keyring).
std::unique_ptr<ScenarioWindow> window_on(const BusWithoutKeyring& bus, const std::string& profile) {
  const char* own = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string kept = own != nullptr ? own : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  std::unique_ptr<ScenarioWindow> window;
  try {
    window = std::make_unique<ScenarioWindow>(profile);
  } catch (...) {
    setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
    throw;
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
  return window;
}

TEST_F(ServerScenario, WithoutAKeyringASavedPasswordIsRefusedAndKeptNowhere) {
  auto& daemons = services();
  static int run = 0;
  const std::string suffix = std::to_string(++run);
  const std::string account = "keyless" + suffix;
  const std::string password = "Nowhere-but-the-wire-5d2";
  const std::string nickserv_password = "Nowhere-at-all-9e4";
  ASSERT_EQ(daemons.register_account(account, password, std::string(64 - suffix.size(), 'b') + suffix), "");
  const std::string name = "Keyless desktop";
  const std::string profile = "keyring-unreachable-" + suffix;

  BusWithoutKeyring bus;
  {
    auto window = window_on(bus, profile);
    PageDriver& on = window->page();
    add_server(on, {name, "127.0.0.1", daemons.tls_port, "keyless" + suffix, true, services_root()});

    // Saved at once from the form: refused in the password's own line.
    EXPECT_EQ(save_nickserv_password(on, nickserv_password), unavailable);
    EXPECT_EQ(on.value_of(role("textbox", "NickServ password")), "");

    // Remembered with a sign-in: the sign-in still connects, and the person is told it was not kept.
    connect_remembering_sign_in(on, name, account, password);
    on.wait_for(text_containing(std::string("The sign-in was not saved: ") + unavailable));
    wait_status(on, name, "connected");
    server_menu(on, name, "Disconnect");
    wait_status(on, name, "disconnected");

    const auto home = ScenarioWindow::data_home_for(profile);
    EXPECT_EQ(files_holding(home, password), std::vector<std::string>{});
    EXPECT_EQ(files_holding(home, nickserv_password), std::vector<std::string>{});
  }  // the program quits
  const auto home = ScenarioWindow::data_home_for(profile);
  EXPECT_EQ(files_holding(home, password), std::vector<std::string>{});
  EXPECT_EQ(files_holding(home, nickserv_password), std::vector<std::string>{});
}

}  // namespace
}  // namespace kivo_scenarios
