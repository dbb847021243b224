// A server over TLS whose certificate comes from a private authority, signed in to with SASL and
// the sign-in remembered: the password goes to the keyring and nowhere in the profile, and the
// program started again signs in with it.

#include "../harness/secret_service.hpp"
#include "server_scenario.hpp"
#include "services.hpp"

namespace kivo_scenarios {
namespace {

TEST_F(ServerScenario, ARememberedSignInIsKeptInTheKeyringAndUsedAfterARestart) {
  auto& daemons = services();
  // Each run its own account and profile, so that the scenario can be repeated in one process.
  static int run = 0;
  const std::string suffix = std::to_string(++run);
  const std::string account = "keeper" + suffix;
  const std::string profile_name = "remembered-sign-in-" + suffix;
  const std::string password = "Kept-in-the-keyring-7c1";
  // The services want a certificate fingerprint of the account; no certificate is used here.
  ASSERT_EQ(daemons.register_account(account, password, std::string(64 - suffix.size(), 'a') + suffix), "");
  const std::string name = "Services over TLS";

  std::filesystem::path profile;
  std::int64_t id = 0;
  {
    ScenarioWindow first(profile_name);
    PageDriver& on = first.page();
    add_server(on, {name, "127.0.0.1", daemons.tls_port, "window" + suffix, true, services_root()});
    id = server_id(first, name);

    connect_remembering_sign_in(on, name, account, password);
    // A refused sign-in ends the connection: connected means the services took the password.
    wait_status(on, name, "connected");

    EXPECT_TRUE(keyring_holds("server:" + std::to_string(id) + ":sasl"));
    profile = first.profile_database().parent_path();
    EXPECT_EQ(files_holding(profile, password), std::vector<std::string>{});
    // Disconnected first, so that the server has let the nickname go before the next start.
    server_menu(on, name, "Disconnect");
    wait_status(on, name, "disconnected");
  }  // the program quits

  EXPECT_EQ(files_holding(profile, password), std::vector<std::string>{});
  ScenarioWindow again(profile_name);
  PageDriver& on = again.page();
  wait_status(on, name, "disconnected");
  const Locator dialog = open_connect(on, name);
  // The saved sign-in is chosen for a person: no account or password to type.
  const Element saved = on.wait_for(role("radio", "Saved").inside(role("radiogroup", "SASL credentials source")));
  EXPECT_EQ(on.run("return arguments[0].getAttribute('aria-checked');", {reference_to(saved)}), json::value("true"));
  EXPECT_FALSE(on.shows(role("textbox", "Password").inside(dialog)));
  on.click(button("Connect").inside(dialog));
  on.wait_gone(dialog);
  wait_status(on, name, "connected");
  server_menu(on, name, "Disconnect");
  wait_status(on, name, "disconnected");
}

}  // namespace
}  // namespace kivo_scenarios
