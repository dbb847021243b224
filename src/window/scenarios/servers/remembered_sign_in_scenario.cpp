// A server over TLS whose certificate comes from a private authority, signed in to with SASL and
// the sign-in remembered: the password goes to the keyring and nowhere in the profile, and the
// program started again signs in with it.

#include "../secret_service.hpp"
#include "server_scenario.hpp"
#include "services.hpp"

#include <fstream>
#include <iterator>

namespace kivo_scenarios {
namespace {

// The files under `folder` whose bytes hold `secret`.
std::vector<std::string> files_holding(const std::filesystem::path& folder, const std::string& secret) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.find(secret) != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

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
    add_server(on, {name, "127.0.0.1", daemons.tls_port, true, "window" + suffix, services_root().string()});
    id = server_id(first, name);

    const Locator dialog = open_connect(on, name);
    set_switch(on, role("switch", "Sign in (SASL PLAIN)").inside(dialog), true);
    on.type(role("textbox", "Account").inside(dialog), account);
    on.type(role("textbox", "Password").inside(dialog), password);
    set_switch(on, role("switch", "Remember this sign-in").inside(dialog), true);
    on.click(button("Connect").inside(dialog));
    on.wait_gone(dialog);
    // A refused sign-in ends the connection: connected means the services took the password.
    wait_status(on, name, "connected");

    EXPECT_TRUE(keyring_holds("server:" + std::to_string(id) + ":sasl"));
    profile = first.profile_database().parent_path();
    EXPECT_EQ(files_holding(profile, password), std::vector<std::string>{});
    // Disconnected first, so that the server has let the nickname go before the next start.
    on.click(button("Disconnect").inside(row(name)));
    wait_status(on, name, "disconnected");
  }  // the program quits

  EXPECT_EQ(files_holding(profile, password), std::vector<std::string>{});
  ScenarioWindow again(profile_name);
  PageDriver& on = again.page();
  open_manager(on);
  wait_status(on, name, "disconnected");
  const Locator dialog = open_connect(on, name);
  // The saved sign-in is chosen for a person: no account or password to type.
  const Element saved = on.wait_for(role("radio", "Saved").inside(role("radiogroup", "SASL credentials source")));
  EXPECT_EQ(on.run("return arguments[0].getAttribute('aria-checked');", {reference_to(saved)}), json::value("true"));
  EXPECT_FALSE(on.shows(role("textbox", "Password").inside(dialog)));
  on.click(button("Connect").inside(dialog));
  on.wait_gone(dialog);
  wait_status(on, name, "connected");
  on.click(button("Disconnect").inside(row(name)));
  wait_status(on, name, "disconnected");
}

}  // namespace
}  // namespace kivo_scenarios
