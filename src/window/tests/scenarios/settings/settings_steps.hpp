#pragma once
// Steps the settings scenarios share: opening the settings at one of their pages the way a
// person does, from the window's menu; finding the status line; waiting on the world outside.

#include "../harness/page_driver.hpp"

#include <chrono>
#include <string>
#include <thread>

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

// The page's status line, when it holds `words`.
inline Locator status_saying(std::string words) {
  Locator status = role("status");
  status.text = std::move(words);
  status.exact = false;
  return status;
}

// Waits until `condition` holds; false after `limit`. For what gives no signal to wait on (the
// desktop, the file system), so it looks again shortly.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(25ms);
  }
  return true;
}

inline void close_settings(PageDriver& page) {
  page.click(button("Close settings"));
  page.wait_gone(role("navigation", "Settings pages"));
}

}  // namespace kivo_scenarios
