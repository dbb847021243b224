/*
 * Drives the program's page through a WebDriver session. Locators are turned into JSON, and
 * scripts run in the page find the elements they describe through the helper object `K`. Waiting
 * goes through `wait_until`, whose answer is either the value waited for or what the page showed
 * instead. Actions on elements wait for their target first, and `click` looks again when the page
 * changed under it. `LogView` builds on the same calls to read the message log and scroll it.
 */
#include "page_driver.hpp"

#include "page_script.hpp"

#include <boost/json/serialize.hpp>

#include <fstream>
#include <map>

namespace kivo_scenarios {
namespace {

long millis(std::chrono::milliseconds limit) { return static_cast<long>(limit.count()); }

// Named keys and the characters that WebDriver key actions take for them. A key that is not listed
// is sent as given.
const std::map<std::string_view, std::string_view>& key_codes() {
  static const std::map<std::string_view, std::string_view> codes = {
      {"Backspace", "\xee\x80\x83"}, {"Tab", "\xee\x80\x84"},    {"Enter", "\xee\x80\x87"},
      {"Escape", "\xee\x80\x8c"},    {"PageUp", "\xee\x80\x8e"}, {"PageDown", "\xee\x80\x8f"},
      {"End", "\xee\x80\x90"},       {"Home", "\xee\x80\x91"},   {"ArrowLeft", "\xee\x80\x92"},
      {"ArrowUp", "\xee\x80\x93"},   {"ArrowRight", "\xee\x80\x94"}, {"ArrowDown", "\xee\x80\x95"},
  };
  return codes;
}

// Strings come back without JSON quotes; other values are written as JSON, so null reads as
// "null".
std::string as_text(const json::value& v) { return v.is_string() ? std::string(v.as_string()) : json::serialize(v); }

// A value that is not a number counts as 0.
double as_number(const json::value& v) { return v.is_number() ? v.to_number<double>() : 0.0; }

}  // namespace

// --- Locators ---------------------------------------------------------------------------------

Locator Locator::inside(const Locator& outer) const {
  // The result is a copy with one outer locator, which replaces any earlier one. To nest three
  // levels, write `a.inside(b.inside(c))`; `a.inside(b).inside(c)` would lose `b`.
  Locator l = *this;
  l.within = std::make_shared<const Locator>(outer);
  return l;
}

// Builds the words used in failure messages: a button named Save in a navigation reads `button
// "Save" inside navigation`, and a partial text match reads `text containing "Save"`.
std::string Locator::describe() const {
  std::string d;
  if (!role.empty()) d = role;
  if (!css.empty()) d += (d.empty() ? "" : " ") + std::string("matching ") + css;
  if (text) d += (d.empty() ? "text " : " ") + std::string(exact ? "\"" : "containing \"") + *text + "\"";
  if (within) d += " inside " + within->describe();
  return d;
}

// Parts that are not set are left out, except `exact`, which is always written; outer locators
// nest under "within".
json::value Locator::to_json() const {
  json::object o;
  if (text) o["text"] = *text;
  o["exact"] = exact;
  if (!role.empty()) o["role"] = role;
  if (!css.empty()) o["css"] = css;
  if (within) o["within"] = within->to_json();
  return o;
}

Locator text(std::string words) { return Locator{std::move(words), true, {}, {}, {}}; }
Locator text_containing(std::string words) { return Locator{std::move(words), false, {}, {}, {}}; }
Locator role(std::string role, std::optional<std::string> name) {
  return Locator{std::move(name), true, std::move(role), {}, {}};
}
Locator button(std::string name) { return role("button", std::move(name)); }
Locator link(std::string name) { return role("link", std::move(name)); }
Locator heading(std::string name) { return role("heading", std::move(name)); }
Locator css(std::string selector) { return Locator{std::nullopt, true, {}, std::move(selector), {}}; }

// --- The page ---------------------------------------------------------------------------------

PageDriver::PageDriver(WebDriverSession& driver, std::filesystem::path pictures)
    : driver_(driver), pictures_(std::move(pictures)) {}

void PageDriver::open() {
  driver_.navigate("kivo://localhost/index.html");
  // While `#app` is missing the comparison is with undefined and so false, and the wait goes on.
  wait_until("the page to mount", "document.querySelector('#app')?.children.length > 0",
             "document.body ? document.body.innerHTML.slice(0, 300) : 'no body'", {}, 20s);
}

// Navigates to the start page again instead of asking the browser to reload its current address.
void PageDriver::reload() { open(); }

json::value PageDriver::run(std::string_view body, json::array args) {
  return driver_.execute(with_page_helpers(body), std::move(args));
}

namespace {

// The page may render an element anew between a script finding it and the driver handing it
// back or acting on it; the driver then calls it stale, and looking again finds the new one.
bool stale(const ScenarioFailure& failure) {
  return std::string_view(failure.what()).find("stale element reference") != std::string_view::npos;
}
// Counts the tries after the first, so a loop that uses it makes at most four.
constexpr int stale_retries = 3;

// Another element took the click at the element's centre: a dialog still moving into place, or
// a toast sliding over it.
bool intercepted(const ScenarioFailure& failure) {
  return std::string_view(failure.what()).find("element click intercepted") != std::string_view::npos;
}

// The element lies where its scrolled container does not show it (a long sidebar's last entry).
bool out_of_reach(const ScenarioFailure& failure) {
  return std::string_view(failure.what()).find("element not interactable") != std::string_view::npos;
}

}  // namespace

json::value PageDriver::wait_until(std::string_view what, std::string_view condition, std::string_view diagnosis,
                                   json::array args, std::chrono::milliseconds limit) {
  json::value answer;
  for (int attempt = 0;; ++attempt) {
    try {
      // `args` is not moved, because a repeat needs it again. Each repeat also starts with the
      // full limit, so stale answers can make the whole wait longer than `limit`.
      answer = driver_.execute_async(waiting_script(condition, diagnosis, millis(limit)), args);
      break;
    } catch (const ScenarioFailure& failure) {
      // Only a stale element is worth another look; any other failure goes to the caller at once.
      if (attempt >= stale_retries || !stale(failure)) throw;
    }
  }
  // "ok" holds the value of the condition itself, not just true: `wait_for` gets its element this
  // way and `wait_for_row` its row.
  if (const auto* object = answer.if_object(); object != nullptr && object->contains("ok")) return object->at("ok");
  // Without "seen", the whole answer goes into the message.
  const json::value* seen = answer.is_object() ? answer.as_object().if_contains("seen") : nullptr;
  throw ScenarioFailure("waited " + std::to_string(limit.count()) + " ms for " + std::string(what) +
                        "; the page showed: " + (seen != nullptr ? as_text(*seen) : as_text(answer)));
}

Element PageDriver::wait_for(const Locator& what, std::chrono::milliseconds limit) {
  return element_of(wait_until(what.describe(), "K.one(arguments[0])",
                               "K.norm(document.body.innerText).slice(0, 600)", {what.to_json()}, limit));
}

void PageDriver::wait_gone(const Locator& what, std::chrono::milliseconds limit) {
  wait_until(what.describe() + " to go", "K.find(arguments[0]).length === 0",
             "K.find(arguments[0]).map((e) => K.norm(e.innerText)).join(' | ')", {what.to_json()}, limit);
}

// Reads `aria-checked` where the control has it and the native `checked` otherwise. A control that
// is not on the page gives null, which equals neither true nor false, so waiting for "off" is not
// met by a missing control.
void PageDriver::wait_checked(const Locator& control, bool checked, std::chrono::milliseconds limit) {
  wait_until(control.describe() + (checked ? " to be on" : " to be off"),
             "((e) => e && (e.hasAttribute('aria-checked') ? e.getAttribute('aria-checked') === 'true' : e.checked) === "
             "arguments[1])(K.one(arguments[0]))",
             "((e) => e ? e.outerHTML.slice(0, 300) : 'not on the page')(K.one(arguments[0]))",
             {control.to_json(), json::value(checked)}, limit);
}

void PageDriver::set_checked(const Locator& control, bool checked) {
  // The script below reads attributes of the element at once and would fail on null.
  wait_for(control);
  const bool now = run("return ((e) => e.hasAttribute('aria-checked') ? e.getAttribute('aria-checked') === 'true' : "
                       "e.checked)(K.one(arguments[0]));",
                       {control.to_json()})
                       .as_bool();
  // A click toggles the control, so one that already stands as wanted must be left alone.
  if (now == checked) return;
  click(control);
  wait_checked(control, checked);
}

bool PageDriver::shows(const Locator& what) { return count(what) > 0; }

// Looks once without waiting: a page that is still rendering may give 0.
std::size_t PageDriver::count(const Locator& what) {
  return static_cast<std::size_t>(as_number(run("return K.find(arguments[0]).length;", {what.to_json()})));
}

std::string PageDriver::text_of(const Locator& what, std::chrono::milliseconds limit) {
  wait_for(what, limit);
  return as_text(run("return K.norm(K.one(arguments[0]).innerText);", {what.to_json()}));
}

void PageDriver::click(const Locator& what, std::chrono::milliseconds limit) {
  for (int attempt = 0;; ++attempt) {
    // Found anew on each try, since the element of the try before may have been replaced. A
    // failure to find it is outside the `try` and ends the click.
    const Element element = wait_for(what, limit);
    try {
      driver_.click(element);
      return;
    } catch (const ScenarioFailure& failure) {
      // After the last retry, or for a failure that is none of these three, the driver's own
      // message reaches the caller.
      if (attempt >= stale_retries || !(stale(failure) || intercepted(failure) || out_of_reach(failure))) throw;
      // As a person would, scroll it into the middle of its container first.
      if (out_of_reach(failure))
        run("const e = K.one(arguments[0]); if (e) e.scrollIntoView({ block: 'center' });", {what.to_json()});
      // Waits until the topmost element at the target's centre is the target or something inside
      // it, because the driver clicks at that point. When it stays covered, the failure names the
      // element on top.
      if (intercepted(failure)) {
        // As a person would, click once nothing covers it any more.
        wait_until(what.describe() + " to be uncovered",
                   "(() => { const e = K.one(arguments[0]); if (!e) return false; const r = e.getBoundingClientRect();"
                   " return e.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)); })()",
                   "(() => { const e = K.one(arguments[0]); if (!e) return 'gone'; const r = e.getBoundingClientRect();"
                   " const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);"
                   " return top ? top.outerHTML.slice(0, 200) : 'nothing'; })()",
                   {what.to_json()}, limit);
      }
    }
  }
}

// Adds to what the field already holds; `fill` replaces it.
void PageDriver::type(const Locator& field, std::string_view words) {
  const Element element = wait_for(field);
  driver_.click(element);
  driver_.send_keys(element, words);
}

// Inserts all the words in one editing step, so the page sees a single input and no key presses
// for the characters.
void PageDriver::paste(const Locator& field, std::string_view words) {
  const Element element = wait_for(field);
  driver_.click(element);
  run("arguments[0].focus(); document.execCommand('insertText', false, arguments[1]);",
      {reference_to(element), json::value(words)});
}

// Does not wait: the field must already be on the page, or the script fails.
std::string PageDriver::value_of(const Locator& field) {
  return as_text(run("return K.one(arguments[0]).value;", {field.to_json()}));
}

// Presses at a point of the viewport, whatever lies there, with none of the waiting or retrying
// that `click` does.
void PageDriver::press_at(int x, int y) {
  json::array steps;
  steps.push_back(json::object{{"type", "pointerMove"}, {"x", x}, {"y", y}, {"origin", "viewport"}, {"duration", 0}});
  steps.push_back(json::object{{"type", "pointerDown"}, {"button", 0}});
  steps.push_back(json::object{{"type", "pointerUp"}, {"button", 0}});
  driver_.perform({json::object{{"type", "pointer"},
                                {"id", "mouse"},
                                {"parameters", json::object{{"pointerType", "mouse"}}},
                                {"actions", std::move(steps)}}});
}

void PageDriver::fill(const Locator& field, std::string_view words) {
  using namespace std::chrono_literals;
  for (int attempt = 0;; ++attempt) {
    const Element element = wait_for(field);
    driver_.click(element);
    // Key actions go wherever the focus is: clear only once the click has put it in this field
    // (on a busy machine a click can land while the page still moves), as a person looks
    // before typing. A click that did not take is made again.
    try {
      // The first wait is short because a lost click is made good by clicking again; the second
      // has 20 s for a slow machine.
      wait_until(field.describe() + " to have the focus", "K.one(arguments[0])?.contains(document.activeElement)",
                 "document.activeElement ? document.activeElement.outerHTML.slice(0, 200) : 'nothing focused'",
                 {field.to_json()}, attempt == 0 ? 2s : 20s);
    } catch (const ScenarioFailure&) {
      // Only the first miss is forgiven; a second one is reported with the element that has the
      // focus.
      if (attempt == 0) continue;
      throw;
    }
    // Control+A and Backspace as key actions (a modifier typed into the element would stay held
    // for the words), then the words.
    press_with_control("a");
    // Removes the selected text. With empty `words` this is the last step, so `fill` then just
    // clears the field.
    press("Backspace");
    if (!words.empty()) driver_.send_keys(element, words);
    return;
  }
}

void PageDriver::press_with_control(std::string_view key) {
  const auto code = key_codes().find(key);
  // A key such as "a" is not in the table and stands for itself.
  const std::string value(code != key_codes().end() ? code->second : key);
  const std::string control = "\xee\x80\x89";
  // Control goes down first and up last, so that it is held for the whole key press and not left
  // down for later keys.
  json::array keys;
  keys.push_back(json::object{{"type", "keyDown"}, {"value", control}});
  keys.push_back(json::object{{"type", "keyDown"}, {"value", value}});
  keys.push_back(json::object{{"type", "keyUp"}, {"value", value}});
  keys.push_back(json::object{{"type", "keyUp"}, {"value", control}});
  driver_.perform({json::object{{"type", "key"}, {"id", "keyboard"}, {"actions", std::move(keys)}}});
}

// The key goes to whatever has the focus, so the caller must have put it in the right place.
void PageDriver::press(std::string_view key) {
  const auto code = key_codes().find(key);
  const std::string value(code != key_codes().end() ? code->second : key);
  json::array keys;
  keys.push_back(json::object{{"type", "keyDown"}, {"value", value}});
  keys.push_back(json::object{{"type", "keyUp"}, {"value", value}});
  driver_.perform({json::object{{"type", "key"}, {"id", "keyboard"}, {"actions", std::move(keys)}}});
}

// Positive `pixels` scroll down and negative ones up; the wheel turns over the middle of the
// element.
void PageDriver::wheel_over(const Locator& what, int pixels) {
  const Element target = wait_for(what);
  json::array steps;
  steps.push_back(json::object{{"type", "scroll"}, {"x", 0}, {"y", 0}, {"deltaX", 0}, {"deltaY", pixels},
                               {"origin", reference_to(target)}});
  driver_.perform({json::object{{"type", "wheel"}, {"id", "wheel"}, {"actions", std::move(steps)}}});
  // The page handles the scroll in its next frames.
  driver_.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
}

void PageDriver::open_conversation(const std::string& name) {
  click(button(name).inside(role("navigation")));
  // The click alone does not show that the conversation's log is on the page.
  wait_for(role("log"));
}

// `name` comes without an extension, and a picture of the same name is overwritten.
std::filesystem::path PageDriver::screenshot(std::string_view name) {
  std::filesystem::create_directories(pictures_);
  const auto file = pictures_ / (std::string(name) + ".png");
  const std::string png = driver_.screenshot_png();
  std::ofstream(file, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
  return file;
}

void PageDriver::screenshot_in_both_themes(std::string_view name) {
  // Remembered so that the page can be put back into its own theme after the pictures.
  const bool dark = run("return document.documentElement.classList.contains('dark');").as_bool();
  const auto draw = [&](bool as_dark) {
    // Waits two animation frames after the switch, so that the picture is taken of a page drawn in
    // the new theme.
    driver_.execute_async(
        "const [dark, done] = arguments; document.documentElement.classList.toggle('dark', dark);"
        "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
        {json::value(as_dark)});
  };
  for (const bool as_dark : {false, true}) {
    draw(as_dark);
    screenshot(std::string(name) + (as_dark ? "-dark" : "-light"));
  }
  draw(dark);
}

std::vector<std::string> PageDriver::layout_faults() {
  const json::value answer = run("return K.layoutFaults();");
  std::vector<std::string> faults;
  for (const auto& fault : answer.as_array()) faults.push_back(as_text(fault));
  return faults;
}

// --- The log ----------------------------------------------------------------------------------

std::vector<LogRow> LogView::rows() {
  std::vector<LogRow> out;
  const json::value answer = page_.run("return K.rows().map(K.row);");
  for (const auto& row : answer.as_array())
    out.push_back(LogRow{as_text(row.at("key")), as_text(row.at("text"))});
  return out;
}

LogRow LogView::wait_for_row(std::string_view words, std::chrono::milliseconds limit) {
  // The condition ends in the row's data, not in a yes or no, so the answer carries the key and
  // text of the very row that met it.
  const json::value row =
      page_.wait_until("a log row holding \"" + std::string(words) + "\"", "K.rowWith(arguments[0]) && K.row(K.rowWith(arguments[0]))",
                       "K.log() ? K.rows().slice(-8).map((r) => K.norm(r.innerText)).join(' | ') : 'no log on the page: ' + "
                       "K.norm(document.body.innerText).slice(0, 400)",
                       {json::value(words)}, limit);
  return LogRow{as_text(row.at("key")), as_text(row.at("text"))};
}

// The count must match exactly: a log that already holds more rows runs into the time limit unless
// it shrinks.
void LogView::wait_for_count(std::size_t count, std::chrono::milliseconds limit) {
  page_.wait_until("the log to hold " + std::to_string(count) + " rows", "K.rows().length === arguments[0]",
                   "K.rows().length + ' rows'", {json::value(count)}, limit);
}

// A page without a log gives an empty list here, where `place` throws.
std::vector<std::string> LogView::separators() {
  std::vector<std::string> out;
  const json::value answer = page_.run(
      "const log = K.log(); return log ? [...log.querySelectorAll('[role=\"separator\"]')].map((e) => K.norm(e.innerText)) : [];");
  for (const auto& s : answer.as_array())
    out.push_back(as_text(s));
  return out;
}

LogPlace LogView::place() {
  const json::value p = page_.run("return K.place();");
  if (!p.is_object()) throw ScenarioFailure("there is no log on the page");
  const auto& o = p.as_object();
  // A null first key becomes an empty string.
  return LogPlace{o.at("firstKey").is_null() ? std::string() : as_text(o.at("firstKey")),
                  as_number(o.at("firstOffset")),
                  as_number(o.at("scrollTop")),
                  as_number(o.at("scrollHeight")),
                  as_number(o.at("clientHeight")),
                  o.at("atBottom").as_bool(),
                  static_cast<std::size_t>(as_number(o.at("rows")))};
}

double LogView::offset_of(std::string_view key) {
  const json::value offset = page_.run("const r = K.rowKeyed(arguments[0]); return r ? K.offset(r) : null;", {json::value(key)});
  if (!offset.is_number()) throw ScenarioFailure("the log has no row \"" + std::string(key) + "\"");
  return as_number(offset);
}

// Adding the scroll position gives the offset the row would have with the log scrolled to its top:
// an offset of 40 at a `scrollTop` of 500 gives 540. Unlike `offset_of`, the result does not
// depend on where the log stands.
double LogView::offset_at_top(std::string_view key) {
  const json::value offset = page_.run("const r = K.rowKeyed(arguments[0]); return r ? K.offset(r) + K.log().scrollTop : null;",
                                       {json::value(key)});
  if (!offset.is_number()) throw ScenarioFailure("the log has no row \"" + std::string(key) + "\"");
  return as_number(offset);
}

TextLook LogView::look(std::string_view row_words, std::string_view words) {
  const json::value l = page_.run("return K.look(arguments[0], arguments[1]);", {json::value(row_words), json::value(words)});
  if (!l.is_object()) throw ScenarioFailure("no log row holds \"" + std::string(row_words) + "\"");
  const auto& o = l.as_object();
  TextLook look{as_text(o.at("tag")),   static_cast<int>(as_number(o.at("weight"))), o.at("italic").as_bool(),
                as_text(o.at("decoration")), as_text(o.at("color")), as_text(o.at("rowColor")), std::nullopt};
  // `href` stays empty for text that is not a link, which keeps that apart from a link with an
  // empty address.
  if (!o.at("href").is_null()) look.href = as_text(o.at("href"));
  return look;
}

void LogView::wheel(int pixels) { page_.wheel_over(role("log"), pixels); }

// Turns the wheel further than the log can be scrolled, and the browser stops at the top: a height
// of 3000 gives -3200.
void LogView::scroll_to_top() { wheel(-static_cast<int>(place().scroll_height) - 200); }

void LogView::wait_at_bottom(std::chrono::milliseconds limit) {
  page_.wait_until("the log to stand at its end", "K.place()?.atBottom", "JSON.stringify(K.place())", {}, limit);
}

void LogView::scroll_to_bottom() {
  const LogPlace before = place();
  if (before.at_bottom) return;
  // The distance counts from the current top edge and so overshoots the end: height 3000 at
  // position 1800 gives 1400.
  wheel(static_cast<int>(before.scroll_height - before.scroll_top) + 200);
  wait_at_bottom();
}

// Scrolls to the top again and again until at least `rows` rows are there. From 50 rows with 120
// wanted, a log that grows by 50 at a time goes through 100 and ends at 150.
void LogView::grow_to(std::size_t rows, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::size_t shown = place().rows;
    if (shown >= rows) return;
    scroll_to_top();
    // Reaching the top grows the log within a few frames. A log still settling after it opened
    // may take the wheel back to its end: wheel again then.
    try {
      // Waits for any growth past the count read before the wheel turned; the loop then reads the
      // new count and decides whether that is enough.
      page_.wait_until("the log to grow past " + std::to_string(shown) + " rows", "K.rows().length > arguments[0]",
                       "K.rows().length", {json::value(shown)}, 3s);
    } catch (const ScenarioFailure&) {
      // The deadline is looked at only after a wait without growth. A log that keeps growing is
      // never cut off, and the call can outlast `limit` by a round.
      if (std::chrono::steady_clock::now() > deadline) throw;
    }
  }
}

// With `expected` given, too few rows are a failure after the limit; with 0 the end is found by
// trying, which costs one wait of 3 s without growth.
std::vector<LogRow> LogView::every_row(std::size_t expected) {
  if (expected != 0) {
    grow_to(expected, 60s);
  } else {
    // Everything is shown once reaching the top grows the log no more.
    for (;;) {
      const std::size_t shown = place().rows;
      scroll_to_top();
      try {
        page_.wait_until("the log to grow past " + std::to_string(shown) + " rows", "K.rows().length > arguments[0]",
                         "K.rows().length", {json::value(shown)}, 3s);
      } catch (const ScenarioFailure&) {
        // Here the timeout is the expected way out, not a failure.
        break;
      }
    }
  }
  // The rows are read while the grown log still stands at its top; only then does it go back to
  // its end.
  auto all = rows();
  scroll_to_bottom();
  return all;
}

}  // namespace kivo_scenarios
