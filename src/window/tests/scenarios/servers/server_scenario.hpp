#pragma once
// The steps the server scenarios share, each as a person does it: the saved servers and their form
// in Settings › Servers; connecting, disconnecting and a bouncer's networks from a server's menu in
// the sidebar, whose status icon tells how the server stands.

#include "../harness/menus.hpp"
#include "../harness/scenario_test.hpp"
#include "../harness/server_form.hpp"
#include "../settings/settings_steps.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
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
  static Locator settings() { return role("dialog", "Settings"); }
  static Locator saved_servers() { return role("list", "Saved servers"); }
  // A saved server in the settings' list.
  static Locator saved(const std::string& name) { return role("listitem", name).inside(saved_servers()); }
  static Locator sidebar() { return role("navigation", "Servers"); }
  static Locator form_footer() { return css("footer").inside(settings()); }

  // Settings › Servers, from the window's menu (left as it is when already open).
  static void open_servers(PageDriver& on) {
    if (on.shows(saved_servers())) return;
    open_settings_page(on, "Servers");
  }
  static void close_servers(PageDriver& on) {
    if (on.shows(settings())) close_settings(on);
  }

  // Chooses `item` in the menu of the server's group in the sidebar (the settings, which cover
  // the window, closed first).
  // With `opens`, the dialog the item opens, chosen again when it does not come (menus.hpp).
  static void server_menu(PageDriver& on, const std::string& name, const std::string& item,
                          const std::optional<Locator>& opens = std::nullopt) {
    close_servers(on);
    const Locator trigger = button(name + " menu").inside(sidebar());
    const Locator choice = role("menuitem", item);
    if (!opens) {
      on.click(trigger);
      on.click(choice);
      return;
    }
    choose_in_menu(on, trigger, choice, opens);
  }

  // Fills in a new server and presses "Add server"; waits until the form edits the saved server.
  static void add_server(PageDriver& on, const ServerFormEntry& server) {
    open_servers(on);
    start_new(on, server);
    on.click(button("Add server").inside(form_footer()));
    on.wait_for(saved(server.name));
    on.wait_for(button("Save").inside(form_footer()));
  }

  // "Add server" under the list, and the typed fields; nothing is submitted.
  static void start_new(PageDriver& on, const ServerFormEntry& server) {
    on.click(css("button[aria-label=\"Add server\"]").inside(settings()));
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
  // waits until the server has left the list of saved servers. One question asks, and Tab moves
  // through its answers.
  static void remove_edited(PageDriver& on, const std::string& name, bool keep_history) {
    on.click(button("Remove…").inside(form_footer()));
    const Locator question = role("alertdialog", "Remove " + name + "?");
    on.wait_for(question);
    const std::size_t asking = on.count(role("alertdialog")) + on.count(role("dialog", "Remove " + name));
    if (asking != 1) throw ScenarioFailure(std::to_string(asking) + " questions ask to remove " + name);
    on.wait_until("the question to hold the focus on Cancel", "K.norm(document.activeElement?.innerText) === 'Cancel'",
                  "document.activeElement?.outerHTML.slice(0, 200)");
    on.press("Tab");
    on.wait_until("Tab to move on to the next answer",
                  "K.norm(document.activeElement?.innerText) === 'Remove and keep history'",
                  "document.activeElement?.outerHTML.slice(0, 200)");
    on.click(button(keep_history ? "Remove and keep history" : "Remove and delete history").inside(question));
    on.wait_gone(question);
    on.wait_gone(saved(name));
  }

  // Removes the saved server with its history from Settings › Servers, and closes the settings.
  static void remove_with_history(PageDriver& on, const std::string& name) {
    open_servers(on);
    on.click(saved(name));
    remove_edited(on, name, false);
    close_servers(on);
  }

  // Disconnects the server from its menu in the sidebar, then removes it with its history: the
  // shared window as it was found.
  static void disconnect_and_remove(PageDriver& on, const std::string& name) {
    server_menu(on, name, "Disconnect");
    wait_status(on, name, "disconnected");
    remove_with_history(on, name);
  }

  // "Connect…" in the server's menu; waits for the Connect dialog.
  static Locator open_connect(PageDriver& on, const std::string& name) {
    server_menu(on, name, "Connect…");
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

  // Waits until the status icon of the server's group in the sidebar shows `status`
  // ("connected", "disconnected", ...).
  static void wait_status(PageDriver& on, const std::string& name, const std::string& status,
                          std::chrono::milliseconds limit = 30s) {
    on.wait_until("the status of " + name + " to read " + status,
                  "[...document.querySelectorAll('[data-server-group][data-status]')]"
                  ".some((g) => g.querySelector('button[aria-haspopup]')?.getAttribute('aria-label') === arguments[0] + ' menu' &&"
                  " g.dataset.status === arguments[1])",
                  "[...document.querySelectorAll('[data-server-group]')].map((g) =>"
                  " g.querySelector('button[aria-haspopup]')?.getAttribute('aria-label') + ': ' + (g.dataset.status ?? 'removed'))"
                  ".join(', ') + ' | toasts: ' +"
                  " [...document.querySelectorAll('[data-sonner-toast]')].map((t) => K.norm(t.innerText)).join(' / ')",
                  {json::value(name), json::value(status)}, limit);
  }

  // Waits until the sidebar lists the server under "Removed servers" only (`kept`), or nowhere.
  static void wait_removed(PageDriver& on, const std::string& name, bool kept) {
    on.wait_until(std::string("the sidebar to list ") + name + (kept ? " as removed only" : " nowhere"),
                  "(() => { const groups = [...document.querySelectorAll('[data-server-group]')]"
                  ".filter((g) => g.querySelector('button[aria-haspopup]')?.getAttribute('aria-label') === arguments[0] + ' menu');"
                  " return groups.every((g) => !g.dataset.status) && groups.length === (arguments[1] ? 1 : 0); })()",
                  "K.norm(document.querySelector('nav[aria-label=Servers]')?.innerText)",
                  {json::value(name), json::value(kept)});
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
