// An open dialog closes on Escape and on a press outside it, not on a press on a toast; each time
// the focus goes back to the control that opened it.

#include "server_scenario.hpp"

namespace kivo_scenarios {
namespace {

constexpr std::string_view focus_on_servers =
    "document.activeElement?.tagName === 'BUTTON' && K.norm(document.activeElement.innerText) === 'Servers'";
constexpr std::string_view focused = "document.activeElement?.outerHTML.slice(0, 200)";

// A mouse press in the middle of what `selector` finds, once it is wholly inside the window.
void press_where_shown(PageDriver& page, const std::string& selector) {
  const json::value at = page.wait_until(
      "\"" + selector + "\" to settle",
      "(() => { const e = document.querySelector(arguments[0]); if (!e) return null;"
      " const r = e.getBoundingClientRect();"
      " return r.width > 0 && r.right <= innerWidth && r.bottom <= innerHeight"
      " ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] : null; })()",
      "null", {json::value(selector)});
  page.press_at(static_cast<int>(at.at(0).to_number<double>()), static_cast<int>(at.at(1).to_number<double>()));
}

TEST_F(ServerScenario, DialogsCloseOnEscapeAndOutsidePressesButNotOnToastsAndGiveTheFocusBack) {
  // From the keyboard: the focus on the Servers button, Enter opens the manager.
  const auto open_from_keyboard = [this] {
    page().run("arguments[0].focus();", {reference_to(page().wait_for(button("Servers")))});
    page().press("Enter");
    page().wait_for(manager());
  };
  open_from_keyboard();
  page().press("Escape");
  page().wait_gone(manager());
  page().wait_until("the focus to return to Servers after Escape", focus_on_servers, focused);

  open_from_keyboard();
  page().press_at(8, 700);  // the dimmed page, beside the panel
  page().wait_gone(manager());
  page().wait_until("the focus to return to Servers after a press outside", focus_on_servers, focused);

  // A server nobody listens for: connecting to it raises an error toast, which a press does not
  // take for a press outside.
  const std::string name = "Nowhere";
  add_server(page(), {name, "127.0.0.1", kivo_testing::free_ports(1)[0], false, "nobody", ""});
  page().click(button("Connect…").inside(row(name)));
  page().click(button("Connect").inside(role("dialog", "Connect to " + name)));
  const Locator toast = css("[data-sonner-toast]");
  page().wait_for(toast);
  // Pressed where it shows, once it has settled in its place.
  press_where_shown(page(), "[data-sonner-toast][data-mounted=\"true\"]");
  page().wait_for(text_containing("Connection failed").inside(toast));
  EXPECT_TRUE(page().shows(manager())) << "a press on a toast closed the dialog";

  // Leave no failing server nor its toast behind for the next scenario.
  press_where_shown(page(), "[data-sonner-toast] [data-close-button]");
  page().wait_gone(toast);
  page().click(button(name).inside(saved_servers()));
  if (page().shows(button("Cancel reconnecting").inside(row(name))))
    page().click(button("Cancel reconnecting").inside(row(name)));
  page().click(button("Remove…").inside(form_footer()));
  page().click(button("Remove and delete history").inside(role("dialog", "Remove " + name)));
  page().wait_gone(button(name).inside(saved_servers()));
  close_manager(page());
}

}  // namespace
}  // namespace kivo_scenarios
