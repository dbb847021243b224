#pragma once
// Steps the settings scenarios share: opening the settings at one of their pages the way a
// person does, from the window's menu.

#include "../page_driver.hpp"

#include <string>

namespace kivo_scenarios {

// Opens the settings from the menu and goes to the page named `name` ("General", "History" ...).
inline void open_settings_page(PageDriver& page, const std::string& name) {
  page.click(button("Menu"));
  page.click(text_containing("Settings…"));
  const Locator pages = role("navigation", "Settings pages");
  page.click(button(name).inside(pages));
  Locator current = css("button[aria-current=page]");
  current.text = name;
  page.wait_for(current.inside(pages));
}

inline void close_settings(PageDriver& page) {
  page.click(button("Close settings"));
  page.wait_gone(role("navigation", "Settings pages"));
}

}  // namespace kivo_scenarios
