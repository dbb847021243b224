#pragma once
// Choosing an item in a menu of the page as a person does: open the menu, click the item.
//
//   choose_in_menu(page(), button("Menu"), role("menuitem", "Settings…"));

#include "page_driver.hpp"

#include <optional>

namespace kivo_scenarios {

// Opens the menu of `trigger` (unless `item` shows already) and clicks `item`. A menu opened
// while a dialog that just closed still settles the focus may close again at once, and a click on
// its item then does nothing: the menu is opened and the item chosen again, up to three times.
// With `opens`, the item's choice counts once that shows (the dialog the item opens).
void choose_in_menu(PageDriver& page, const Locator& trigger, const Locator& item,
                    const std::optional<Locator>& opens = std::nullopt);

}  // namespace kivo_scenarios
