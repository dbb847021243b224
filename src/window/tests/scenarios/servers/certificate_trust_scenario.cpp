// A server whose certificate nothing vouches for: connecting shows the certificate's fingerprint
// for review, and trusting it connects.

#include "server_scenario.hpp"
#include "services.hpp"

#include <algorithm>
#include <cctype>

namespace kivo_scenarios {
namespace {

// Hex digits only, lower case: the fingerprint whatever separators and case it is written in.
std::string hex_of(std::string text) {
  std::string out;
  for (const char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

Locator open_again(const std::string& name) { return role("dialog", "Connect to " + name); }

TEST_F(ServerScenario, AnUnknownCertificateIsShownForReviewAndTrustingItConnects) {
  auto& daemons = services();
  static int run = 0;
  const std::string name = "Unvouched " + std::to_string(++run);
  add_server(page(), {name, "127.0.0.1", daemons.tls_port, "reviewer", true});

  const Locator connect = open_connect(page(), name);
  page().click(button("Connect").inside(connect));
  const Locator review = role("dialog", "Untrusted certificate");
  page().wait_for(review);
  const std::string shown = page().text_of(review);
  EXPECT_NE(hex_of(shown).find(hex_of(daemons.server.fingerprint)), std::string::npos)
      << "the dialog shows: " << shown << "\nthe certificate's fingerprint is " << daemons.server.fingerprint;
  wait_status(page(), name, "disconnected");

  // Trusted, the Connect dialog comes back for the next try.
  page().click(button("Trust and connect").inside(review));
  page().wait_gone(review);
  page().click(button("Connect").inside(open_again(name)));
  wait_status(page(), name, "connected");
  // The form lists the certificate as accepted for this server.
  open_servers(page());
  page().click(saved(name));
  page().wait_for(text("Accepted certificates").inside(settings()));

  server_menu(page(), name, "Disconnect");
  wait_status(page(), name, "disconnected");
}

}  // namespace
}  // namespace kivo_scenarios
