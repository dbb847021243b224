/*
 * Clicks a menu item, opening its menu first and retrying after failures.
 */
#include "menus.hpp"

namespace kivo_scenarios {

void choose_in_menu(PageDriver& page, const Locator& trigger, const Locator& item, const std::optional<Locator>& opens) {
  for (int attempt = 1;; ++attempt) {
    if (!page.shows(item)) page.click(trigger);
    try {
      page.click(item, 3s);
      if (opens) page.wait_for(*opens, 10s);
      return;
    } catch (const ScenarioFailure&) {
      // With `opens` already showing, another try could choose the item twice.
      if (attempt == 3 || (opens && page.shows(*opens))) throw;
    }
  }
}

}  // namespace kivo_scenarios
