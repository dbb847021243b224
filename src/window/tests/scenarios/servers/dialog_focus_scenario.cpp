// An open dialog closes on Escape and on a press outside it, not on a press on a toast; each time
// the focus goes back to the control that opened it. The dialog is the title bar's question
// before quitting, which is only ever closed here.

#include "server_scenario.hpp"

namespace kivo_scenarios {
namespace {

constexpr std::string_view focus_on_quit =
    "document.activeElement?.tagName === 'BUTTON' && document.activeElement.getAttribute('aria-label') === 'Quit'";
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
  const Locator question = role("dialog", "Quit kivo?");
  // From the keyboard: the focus on the Quit button, Enter asks. The page may still move the focus
  // on its own, to the message field of a view an earlier scenario's server opened; that field
  // then takes the Enter (an empty line sends nothing), and the focus is put back and Enter
  // pressed again.
  const auto open_from_keyboard = [this, &question] {
    for (int attempt = 1;; ++attempt) {
      page().run("arguments[0].focus();", {reference_to(page().wait_for(button("Quit")))});
      page().press("Enter");
      try {
        page().wait_for(question, attempt < 3 ? 3s : 20s);
        return;
      } catch (const ScenarioFailure&) {
        if (attempt == 3) throw;
      }
    }
  };
  // The same late move of the page's may also come just after Escape gave the focus back: the
  // question is then asked and closed again.
  for (int attempt = 1;; ++attempt) {
    open_from_keyboard();
    page().press("Escape");
    page().wait_gone(question);
    try {
      page().wait_until("the focus to return to Quit after Escape", focus_on_quit, focused, {},
                        attempt < 3 ? 3s : 20s);
      break;
    } catch (const ScenarioFailure&) {
      if (attempt == 3) throw;
    }
  }

  open_from_keyboard();
  page().press_at(8, 700);  // the dimmed page, beside the panel
  page().wait_gone(question);
  page().wait_until("the focus to return to Quit after a press outside", focus_on_quit, focused);

  // A server nobody listens for: connecting to it raises an error toast, which a press does not
  // take for a press outside.
  const std::string name = "Nowhere";
  add_server(page(), {name, "127.0.0.1", kivo_testing::free_ports(1)[0], "nobody"});
  page().click(button("Connect").inside(open_connect(page(), name)));
  const Locator toast = css("[data-sonner-toast]");
  page().wait_for(toast);
  page().click(button("Quit"));
  page().wait_for(question);
  // Pressed where it shows, once it has settled in its place.
  press_where_shown(page(), "[data-sonner-toast][data-mounted=\"true\"]");
  page().wait_for(text_containing("Connection failed").inside(toast));
  EXPECT_TRUE(page().shows(question)) << "a press on a toast closed the dialog";
  page().press("Escape");
  page().wait_gone(question);

  // Leave no failing server nor its toast behind for the next scenario.
  press_where_shown(page(), "[data-sonner-toast] [data-close-button]");
  page().wait_gone(toast);
  wait_status(page(), name, "disconnected");
  remove_with_history(page(), name);
}

}  // namespace
}  // namespace kivo_scenarios
