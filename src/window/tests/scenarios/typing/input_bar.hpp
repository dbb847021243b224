#pragma once
// What the typing scenarios share: the message field, sending a line from it as a person does,
// emptying it, and names that stay unique across repeated runs in the one shared window.

#include "../harness/scenario_test.hpp"

#include <string>
#include <string_view>

namespace kivo_scenarios::typing {

// The message field under the open conversation.
inline Locator message_field() { return css("#message"); }

// Types `words` into the message field and presses Enter.
inline void send_from_bar(PageDriver& page, std::string_view words) {
  page.type(message_field(), words);
  page.press("Enter");
}

// Joins `channel` from the field and waits until the field writes to it.
inline void join_from_bar(PageDriver& page, const std::string& channel) {
  send_from_bar(page, "/join " + channel);
  page.wait_for(role("textbox", "Message " + channel));
}

// Opens the server's own view from the sidebar, where the field takes commands. The server's
// button opens and closes that view, and the page may have opened it itself after starting: the
// button is pressed until the field is the server's.
inline void open_server_view(PageDriver& page, const std::string& server) {
  const Locator field = role("textbox", "Message " + server);
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (page.shows(field)) return;
    page.click(button(server).inside(role("navigation")));
    try {
      page.wait_for(field, std::chrono::seconds(5));
      return;
    } catch (const ScenarioFailure&) {
    }
  }
  page.wait_for(field);
}

// Empties the message field the way a person does: select all, then Backspace.
inline void empty_bar(PageDriver& page) {
  page.type(message_field(), "\xee\x80\x89" "a" "\xee\x80\x80" "\xee\x80\x83");  // Ctrl+A, release, Backspace
  page.wait_until("the message field to be empty", "K.one(arguments[0]).value === ''", "K.one(arguments[0]).value",
                  {message_field().to_json()});
}

// Waits until the message field holds exactly `words`.
inline void expect_in_bar(PageDriver& page, std::string_view words) {
  page.wait_until("the message field to hold \"" + std::string(words) + "\"", "K.one(arguments[0]).value === arguments[1]",
                  "K.one(arguments[0]).value", {message_field().to_json(), json::value(words)});
}

}  // namespace kivo_scenarios::typing
