// The Connect dialog's choices over a server's changes, as a person meets them from the sidebar:
// a switch left on while the server used TLS does not stay in force once it no longer does, and
// a password remembered on the way to a certificate review is offered as the saved one after it.

#include "../harness/menus.hpp"
#include "../harness/scenario_test.hpp"
#include "../harness/server_form.hpp"
#include "../settings/settings_steps.hpp"
#include "services.hpp"

namespace kivo_scenarios {
namespace {

Locator connect_dialog(const std::string& server) { return role("dialog", "Connect to " + server); }
Locator saved_server(const std::string& server) { return role("listitem", server).inside(role("list", "Saved servers")); }

// The settings at their Servers page, opened from the window's menu.
void open_servers_settings(PageDriver& page) {
  Locator settings = role("menuitem", "Settings…");
  settings.exact = false;  // its shortcut is shown beside it
  choose_in_menu(page, button("Menu"), settings);
  page.click(button("Servers").inside(role("navigation", "Settings pages")));
  page.wait_for(role("list", "Saved servers"));
}

// Adds the server through Settings › Servers and closes the settings once the sidebar lists it.
void add_in_settings(PageDriver& page, const ServerFormEntry& entry) {
  open_servers_settings(page);
  page.click(button("Add server"));
  fill_server_form(page, entry);
  page.click(button("Add server").inside(css("form")));
  page.wait_for(button(entry.name + " menu").inside(role("navigation")));
  close_settings(page);
}

// "Connect…" in the server's menu in the sidebar; answers the dialog.
Locator open_connect_from_sidebar(PageDriver& page, const std::string& server) {
  choose_in_menu(page, button(server + " menu"), role("menuitem", "Connect…"));
  page.wait_for(connect_dialog(server));
  return connect_dialog(server);
}

// The sidebar opens a server's group once it is connected.
void wait_connected(PageDriver& page, const std::string& server) {
  page.wait_for(button("Collapse " + server).inside(role("navigation")), 30s);
}

bool checked(PageDriver& page, const Locator& control) {
  return page.run("return K.one(arguments[0]).getAttribute('aria-checked') === 'true';", {control.to_json()}).as_bool();
}

TEST_F(PageScenario, ASwitchLeftOnWhileTheServerUsedTlsIsOffOnceItDoesNot) {
  const std::string suffix = fresh_suffix();
  const std::string name = "Switches " + suffix;
  add_in_settings(page(), {name, "127.0.0.1", irc().port(), "switcher" + suffix, true});

  // With TLS: a server password and a client certificate chosen, then the dialog left. A typed
  // certificate must be saved before Connect allows it.
  Locator dialog = open_connect_from_sidebar(page(), name);
  page().set_checked(role("switch", "Server password").inside(dialog), true);
  page().set_checked(role("switch", "Client certificate (SASL EXTERNAL)").inside(dialog), true);
  page().wait_for(css("button[type=submit]:disabled").inside(dialog));
  page().click(button("Cancel").inside(dialog));
  page().wait_gone(dialog);

  // The server changes to plain TCP.
  open_servers_settings(page());
  page().click(saved_server(name));
  page().set_checked(role("switch", "Secure connection"), false);
  page().click(button("Save").inside(css("form")));
  page().wait_gone(button("Revert"));
  close_settings(page());

  // Every section is disabled now, and none keeps its switch on: Connect works.
  dialog = open_connect_from_sidebar(page(), name);
  page().wait_for(text("Server passwords and SASL sign-in require a secure connection.").inside(dialog));
  for (const char* section : {"Server password", "Sign in (SASL PLAIN)", "Client certificate (SASL EXTERNAL)"}) {
    const Locator control = role("switch", section).inside(dialog);
    EXPECT_FALSE(checked(page(), control)) << section << " stays on while disabled";
  }
  page().click(button("Connect").inside(dialog));
  page().wait_gone(dialog);
  wait_connected(page(), name);
}

TEST_F(PageScenario, APasswordRememberedBeforeACertificateReviewIsOfferedAsSavedAfterIt) {
  auto& daemons = services();
  const std::string suffix = fresh_suffix();
  const std::string name = "Reviewed " + suffix;
  // Nothing vouches for the server's certificate: no trusted root is loaded.
  add_in_settings(page(), {name, "127.0.0.1", daemons.tls_port, "reviewed" + suffix, true});

  Locator dialog = open_connect_from_sidebar(page(), name);
  page().set_checked(role("switch", "Server password").inside(dialog), true);
  page().type(role("textbox", "Password").inside(dialog), "remembered-" + suffix);
  page().wait_checked(role("switch", "Remember this password").inside(dialog), true);
  page().click(button("Connect").inside(dialog));
  const Locator review = role("dialog", "Untrusted certificate");
  page().wait_for(review);
  Locator failure = css("[data-sonner-toast]");
  failure.text = name;
  failure.exact = false;
  page().wait_for(failure);

  page().click(button("Trust and connect").inside(review));
  page().wait_gone(review);
  dialog = connect_dialog(name);
  page().wait_for(dialog);
  // The password just remembered is the saved one now: nothing to type again, and the
  // certificate's failure is no longer reported.
  const Locator saved = role("radio", "Saved").inside(role("radiogroup", "Server password source"));
  page().wait_until("the saved server password to be chosen", "K.one(arguments[0])?.getAttribute('aria-checked') === 'true'",
                    "K.norm(K.one(arguments[1])?.innerText)", {saved.to_json(), dialog.to_json()});
  EXPECT_FALSE(page().shows(role("textbox", "Password").inside(dialog)));
  page().wait_gone(failure);
  page().click(button("Connect").inside(dialog));
  page().wait_gone(dialog);
  wait_connected(page(), name);
}

}  // namespace
}  // namespace kivo_scenarios
