#pragma once
// The steps the server scenarios share, each as a person does it in the server manager (the
// shell's "Servers" button): open it, add a server through its form, connect from a server's
// row and read a row's status.

#include "../scenario_test.hpp"
#include "../server_form.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kivo_scenarios {

// The files under `folder` whose bytes hold `secret`.
inline std::vector<std::string> files_holding(const std::filesystem::path& folder, const std::string& secret) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.find(secret) != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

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
  void add_server(PageDriver& on, const ServerFormEntry& server) {
    open_manager(on);
    start_new(on, server);
    on.click(button("Add server").inside(form_footer()));
    on.wait_for(button(server.name).inside(saved_servers()));
    on.wait_for(button("Save").inside(form_footer()));
  }

  // "Add server" in the list, and the typed fields; nothing is submitted.
  void start_new(PageDriver& on, const ServerFormEntry& server) {
    on.click(button("Add server").inside(saved_servers()));
    on.wait_for(button("Add server").inside(form_footer()));
    fill_server_form(on, server);
  }

  // Types a NickServ password into the form of a saved server and saves it; answers the sentence
  // the password's group shows then (its notice or its alert).
  static std::string save_nickserv_password(PageDriver& on, const std::string& password) {
    on.fill(role("textbox", "NickServ password"), password);
    on.click(button("Save password"));
    const std::string group = "K.one(arguments[0])?.parentElement?.parentElement";
    return std::string(on.wait_until("the NickServ password's group to tell how saving went",
                                     "K.norm(" + group + "?.querySelector('[role=status], [role=alert]')?.innerText)",
                                     "K.norm(" + group + "?.innerText)", {role("textbox", "NickServ password").to_json()})
                           .as_string());
  }

  // "Remove…" in the form of the server being edited, and one of the removal question's answers;
  // waits until the server has left the list of saved servers.
  void remove_edited(PageDriver& on, const std::string& name, bool keep_history) {
    on.click(button("Remove…").inside(form_footer()));
    const Locator question = role("dialog", "Remove " + name);
    on.click(button(keep_history ? "Remove and keep history" : "Remove and delete history").inside(question));
    on.wait_gone(question);
    on.wait_gone(button(name).inside(saved_servers()));
  }

  // Presses "Connect…" in the server's row and waits for the Connect dialog.
  static Locator open_connect(PageDriver& on, const std::string& name) {
    on.click(button("Connect…").inside(row(name)));
    const Locator dialog = role("dialog", "Connect to " + name);
    on.wait_for(dialog);
    return dialog;
  }

  // Connects from the Connect dialog with a typed SASL sign-in and "Remember this sign-in" on;
  // waits until the dialog has closed.
  static void connect_remembering_sign_in(PageDriver& on, const std::string& name, const std::string& account,
                                          const std::string& password) {
    const Locator dialog = open_connect(on, name);
    on.set_checked(role("switch", "Sign in (SASL PLAIN)").inside(dialog), true);
    on.type(role("textbox", "Account").inside(dialog), account);
    on.type(role("textbox", "Password").inside(dialog), password);
    on.set_checked(role("switch", "Remember this sign-in").inside(dialog), true);
    on.click(button("Connect").inside(dialog));
    on.wait_gone(dialog);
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
