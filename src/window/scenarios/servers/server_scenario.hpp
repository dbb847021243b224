#pragma once
// The steps the server scenarios share, each as a person does it in the server manager (the
// shell's "Servers" button): open it, add a server through its form, connect from a server's
// row and read a row's status.

#include "../scenario_test.hpp"

#include <boost/json/serialize.hpp>

#include <cstdint>
#include <string>

namespace kivo_scenarios {

// What a person types into the server form; empty fields are left as the form has them.
struct TypedServer {
  std::string name;
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  bool tls = false;
  std::string nickname = "kivo";
  std::string trusted_root;  // a PEM file loaded as the server's own trusted authority
};

class ServerScenario : public PageScenario {
 protected:
  static Locator manager() { return role("dialog", "Servers"); }
  static Locator saved_servers() { return role("navigation", "Saved servers"); }
  // A server's row in the manager's list; names in one scenario are never parts of each other.
  static Locator row(const std::string& name) {
    Locator found = css("nav[aria-label=\"Saved servers\"] > div");
    found.text = name;
    found.exact = false;
    return found;
  }
  static Locator form_footer() { return css("footer").inside(manager()); }

  void open_manager(PageDriver& on) {
    if (on.shows(manager())) return;
    on.click(button("Servers"));
    on.wait_for(manager());
  }
  void close_manager(PageDriver& on) {
    on.click(button("Close").inside(manager()));
    on.wait_gone(manager());
  }

  // Fills in a new server and presses "Add server"; waits until the form edits the saved server.
  void add_server(PageDriver& on, const TypedServer& server) {
    open_manager(on);
    start_new(on, server);
    on.click(button("Add server").inside(form_footer()));
    on.wait_for(button(server.name).inside(saved_servers()));
    on.wait_for(button("Save").inside(form_footer()));
  }

  // "Add server" in the list, and the typed fields; nothing is submitted.
  void start_new(PageDriver& on, const TypedServer& server) {
    on.click(button("Add server").inside(saved_servers()));
    on.wait_for(button("Add server").inside(form_footer()));
    on.fill(role("textbox", "Name"), server.name);
    on.fill(role("textbox", "Address"), server.host);
    on.fill(role("textbox", "Port"), std::to_string(server.port));
    set_switch(on, role("switch", "Secure connection"), server.tls);
    on.fill(role("textbox", "Nickname"), server.nickname);
    if (!server.trusted_root.empty()) {
      on.type(role("textbox", "Trusted certificate"), server.trusted_root);
      on.click(button("Load").inside(manager()));
      on.wait_for(button("Stop trusting").inside(manager()));
    }
  }

  // Turns a switch on or off by pressing it when it is not as wanted.
  static void set_switch(PageDriver& on, const Locator& control, bool wanted) {
    const Element element = on.wait_for(control);
    const bool is_on = on.run("return arguments[0].getAttribute('aria-checked') === 'true';",
                              {reference_to(element)}).as_bool();
    if (is_on != wanted) on.click(control);
  }

  // Presses "Connect…" in the server's row and waits for the Connect dialog.
  static Locator open_connect(PageDriver& on, const std::string& name) {
    on.click(button("Connect…").inside(row(name)));
    const Locator dialog = role("dialog", "Connect to " + name);
    on.wait_for(dialog);
    return dialog;
  }

  // Waits until the server's row shows `status` ("connected", "disconnected", ...).
  static void wait_status(PageDriver& on, const std::string& name, const std::string& status,
                          std::chrono::milliseconds limit = 30s) {
    on.wait_until("the status of " + name + " to read " + status,
                  "[...document.querySelectorAll('nav[aria-label=\"Saved servers\"] > div')]"
                  ".some((d) => K.norm(d.querySelector('button')?.innerText) === arguments[0] &&"
                  " K.norm(d.querySelector('span')?.innerText) === arguments[1])",
                  "K.norm(document.querySelector('nav[aria-label=\"Saved servers\"]')?.innerText) + ' | toasts: ' +"
                  " [...document.querySelectorAll('[data-sonner-toast]')].map((t) => K.norm(t.innerText)).join(' / ')",
                  {json::value(name), json::value(status)}, limit);
  }

  // The saved server's id, read through the bridge (no person sees it).
  std::int64_t server_id(ScenarioWindow& in, const std::string& name) {
    const json::value servers = in.invoke("list_servers");
    for (const auto& server : servers.as_array())
      if (server.at("name").as_string() == name) return server.at("id").as_int64();
    throw ScenarioFailure("no saved server is named " + name);
  }
  std::size_t server_count(ScenarioWindow& in) { return in.invoke("list_servers").as_array().size(); }
};

}  // namespace kivo_scenarios
