#pragma once
// What a scenario does to the page, in a person's terms: find things by their visible text or
// their role and name, click them, type, wait until something shows, read the log's rows, scroll
// the log and take a picture. Every wait is bounded and happens inside the page (woken by DOM
// changes and frames, never by a fixed sleep); a step that cannot be done throws ScenarioFailure
// saying what was looked for and what the page showed instead.
//
//   page.click(button("#story"));
//   page.wait_for(text("hello there"));
//   const auto rows = page.log().rows();

#include "webdriver_session.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_scenarios {

using namespace std::chrono_literals;

// A description of nodes on the page, the way a person points at them.
struct Locator {
  std::optional<std::string> text;  // visible text (for a role: its accessible name)
  bool exact = true;                // whole text, or a part of it
  std::string role;                 // "button", "log", "navigation", "separator", "textbox" ...
  std::string css;                  // a selector, for what has neither text nor role
  std::shared_ptr<const Locator> within;

  // The same nodes, looked for only inside `outer`.
  [[nodiscard]] Locator inside(const Locator& outer) const;
  [[nodiscard]] std::string describe() const;
  [[nodiscard]] json::value to_json() const;
};

[[nodiscard]] Locator text(std::string words);           // exactly these words, innermost node
[[nodiscard]] Locator text_containing(std::string words);
[[nodiscard]] Locator role(std::string role, std::optional<std::string> name = std::nullopt);
[[nodiscard]] Locator button(std::string name);
[[nodiscard]] Locator link(std::string name);
[[nodiscard]] Locator heading(std::string name);
[[nodiscard]] Locator css(std::string selector);

// One row of the message log: its key (`data-line`) and its visible text.
struct LogRow {
  std::string key;
  std::string text;
};

// Where the log stands: the first row in sight, how far below the log's top edge it starts, and
// whether the log is scrolled to its end.
struct LogPlace {
  std::string first_key;
  double first_offset = 0;
  double scroll_top = 0;
  double scroll_height = 0;
  double client_height = 0;
  bool at_bottom = false;
  std::size_t rows = 0;
};

// How some words of a row are shown.
struct TextLook {
  std::string tag;
  int weight = 400;
  bool italic = false;
  std::string decoration;  // "underline", "line-through", "none"
  std::string color;       // "rgb(r, g, b)"
  std::string row_color;   // the row's own text colour
  std::optional<std::string> href;  // set when the words are (inside) a link
};

class PageDriver;

// The message log (`role="log"`): its rows and its scrolling.
class LogView {
 public:
  explicit LogView(PageDriver& page) : page_(page) {}

  // The rows in the page now, in order.
  [[nodiscard]] std::vector<LogRow> rows();
  // Waits for a row holding `words`; answers it.
  LogRow wait_for_row(std::string_view words, std::chrono::milliseconds limit = 20s);
  // Waits until the log holds exactly `count` rows.
  void wait_for_count(std::size_t count, std::chrono::milliseconds limit = 20s);
  // The date separators' texts, in order.
  [[nodiscard]] std::vector<std::string> separators();
  [[nodiscard]] LogPlace place();
  // How far the row `key` starts below the log's visible top edge now, and how far it would
  // with the log scrolled to its very top.
  [[nodiscard]] double offset_of(std::string_view key);
  [[nodiscard]] double offset_at_top(std::string_view key);
  [[nodiscard]] TextLook look(std::string_view row_words, std::string_view words);

  // Scrolls the way a mouse wheel does, by `pixels` (negative: up), and waits for the frame.
  void wheel(int pixels);
  void scroll_to_top();
  // Wheels to the top until the log holds at least `rows` rows; a wheel that a settling log took
  // back to its end is wheeled again.
  void grow_to(std::size_t rows, std::chrono::milliseconds limit = 30s);
  // Waits until the log is scrolled to its end.
  void wait_at_bottom(std::chrono::milliseconds limit = 20s);
  void scroll_to_bottom();
  // Every row of the conversation: scrolls to the top until the log holds `expected` rows (or,
  // with 0, until it grows no more within 3 s), reads them, and scrolls back to the bottom.
  [[nodiscard]] std::vector<LogRow> every_row(std::size_t expected = 0);

 private:
  PageDriver& page_;
};

class PageDriver {
 public:
  // `pictures` is where screenshot() writes.
  PageDriver(WebDriverSession& driver, std::filesystem::path pictures);

  // Loads the page and waits until it has mounted.
  void open();
  // Starts the page again in the same process (what a reload does): its store begins afresh
  // from the back end's state.
  void reload();

  // Waits until `what` is on the page; answers the first such node.
  Element wait_for(const Locator& what, std::chrono::milliseconds limit = 20s);
  void wait_gone(const Locator& what, std::chrono::milliseconds limit = 20s);
  // Waits until the switch, checkbox or radio button `control` is on (or off).
  void wait_checked(const Locator& control, bool checked, std::chrono::milliseconds limit = 20s);
  // Turns the switch or checkbox `control` on or off: presses it when it is not so already, then
  // waits until it shows the change.
  void set_checked(const Locator& control, bool checked);
  // Whether `what` is on the page right now.
  [[nodiscard]] bool shows(const Locator& what);
  [[nodiscard]] std::size_t count(const Locator& what);
  [[nodiscard]] std::string text_of(const Locator& what, std::chrono::milliseconds limit = 20s);
  // What a person would see as broken in the window's layout now, one sentence each: a control or
  // text covered by another part of the layout, a field too short for its line. Empty when sound.
  [[nodiscard]] std::vector<std::string> layout_faults();

  void click(const Locator& what, std::chrono::milliseconds limit = 20s);
  // Clicks into the field and types `words` (WebDriver key codes allowed).
  void type(const Locator& field, std::string_view words);
  // Clicks into the field and puts `words` in at the caret the way a paste does (line breaks and
  // characters no keyboard types included).
  void paste(const Locator& field, std::string_view words);
  // The text a field holds now (what a person reads in it).
  [[nodiscard]] std::string value_of(const Locator& field);
  // Turns the mouse wheel over `what` by `pixels` (negative: up) and waits for the frame.
  void wheel_over(const Locator& what, int pixels);
  // A mouse press at a point of the window (CSS pixels from its top left corner), whatever is there.
  void press_at(int x, int y);
  // Replaces what the field holds with `words`, as a person selecting all and typing over it.
  void fill(const Locator& field, std::string_view words);
  // Presses keys on whatever has the focus: "Enter", "Escape", "Tab", "Home", "End", "PageUp",
  // "PageDown", "ArrowUp", "ArrowDown", or plain characters.
  void press(std::string_view key);
  // Presses `key` (a name as for press, or a character) while Control is held.
  void press_with_control(std::string_view key);

  // Opens a conversation (or a server's view) from the sidebar and waits for its log.
  void open_conversation(const std::string& name);

  LogView log() { return LogView(*this); }

  // Waits until the JavaScript expression `condition` (helpers in K, the first argument as
  // `arguments[0]`) holds; answers its value. `what` names the wait in the failure, which
  // quotes the value of `diagnosis` at the end.
  json::value wait_until(std::string_view what, std::string_view condition, std::string_view diagnosis = "null",
                         json::array args = {}, std::chrono::milliseconds limit = 20s);
  // Runs a synchronous script with the helpers in K.
  json::value run(std::string_view body, json::array args = {});

  // Saves the window as `name`.png in the pictures folder; answers the file.
  std::filesystem::path screenshot(std::string_view name);
  // Saves the window twice, as `name`-light.png and `name`-dark.png, switching only how the page
  // is drawn (its "dark" class) for the pictures and putting it back after; works with dialogs
  // open. Waits two frames after each switch.
  void screenshot_in_both_themes(std::string_view name);
  [[nodiscard]] WebDriverSession& driver() { return driver_; }

 private:
  WebDriverSession& driver_;
  std::filesystem::path pictures_;
};

}  // namespace kivo_scenarios
