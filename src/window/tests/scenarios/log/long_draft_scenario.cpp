// A draft of several rows in the message field while others talk: the field grows and takes
// height from the log above it. While the log stands at its end, the keys typed into the long
// draft never leave it off its end: the next line someone says comes into view, "Jump to latest"
// stays off, and the own message sent with Enter shows too. A log the person scrolled up stays
// where they left it. The keys are the X server's own, as a person's keyboard delivers them, and
// the window has two sizes: a large one and the smallest height it takes.

#include "../harness/desktop_pointer.hpp"
#include "../harness/desktop_window.hpp"
#include "../typing/input_bar.hpp"
#include "window_size.hpp"

#include <string>

namespace kivo_scenarios {
namespace {

using typing::empty_bar;
using typing::expect_in_bar;
using typing::message_field;

// A draft of about 400 characters: four rows of the field and more at either window size, and
// with the words typed after it still short enough for the server to take in one line.
std::string long_draft() {
  std::string text;
  for (int i = 1; text.size() < 400; ++i) text += "word" + std::to_string(i) + " ";
  text.pop_back();
  return text;
}

constexpr const char* typed = " and then a few more words";

class LongDraft : public PageScenario {
 protected:
  // Pastes the long draft into the empty field, waits until the field has grown to three rows or
  // more, then types more words at its end with the X server's keys.
  void write_long_draft(DesktopKeyboard& keys) {
    const std::string draft = long_draft();
    page().paste(message_field(), draft);
    page().wait_until("the field to grow to three rows or more",
                      "(() => { const f = K.one(arguments[0]);"
                      " return f.clientHeight >= 3 * parseFloat(getComputedStyle(f).lineHeight); })()",
                      "K.one(arguments[0]).clientHeight + ' px high'", {message_field().to_json()});
    keys.type(typed);
    expect_in_bar(page(), draft + typed);
  }

  // Waits until the row holding `words` shows its end inside the log and "Jump to latest" is off.
  void expect_followed(const std::string& words) {
    page().wait_until(
        "\"" + words.substr(0, 40) + "\" to come into view with \"Jump to latest\" off",
        "(() => { const row = K.rowWith(arguments[0]); const jump = K.one(arguments[1]);"
        " if (!row || !jump) return false;"
        " const r = row.getBoundingClientRect(); const log = K.log().getBoundingClientRect();"
        " return r.bottom > log.top && r.bottom <= log.bottom + 1 && jump.disabled; })()",
        "JSON.stringify({ place: K.place(), jumpOff: K.one(arguments[1])?.disabled })",
        {json::value(words), button("Jump to latest").to_json()}, 5s);
  }

  void follows_while_a_long_draft_is_typed(int width, int height) {
    const std::string n = fresh_suffix();
    const std::string channel = "#draft" + n;
    const std::string server = "Drafts " + n;
    ChatClient talker(irc().port(), "talker" + n);
    talker.join(channel);
    const std::int64_t id = window().connect({server, irc().port(), "drafter" + n, {channel}});
    talker.wait_for_member(channel, "drafter" + n);
    page().reload();
    page().wait_for(button(server).inside(role("navigation")));
    talker.say_many(channel, 60, [](std::size_t i) { return "line " + std::to_string(i) + " of the talk"; });
    ASSERT_TRUE(window().wait_stored(id, channel, 60));

    const WindowSize size(page(), window().program_pid(), width, height);
    page().open_conversation(channel);
    LogView log = page().log();
    log.wait_for_row("line 59 of the talk", 30s);
    log.wait_at_bottom();
    page().click(message_field());
    DesktopKeyboard keys(window().program_pid());

    // At the end of the log: what comes while the long draft is typed, and the draft itself once
    // sent, come into view.
    write_long_draft(keys);
    talker.say(channel, "said while the draft grows");
    log.wait_for_row("said while the draft grows");
    expect_followed("said while the draft grows");
    page().screenshot_in_both_themes("long-draft-" + std::to_string(width) + "x" + std::to_string(height));
    keys.press_enter();
    expect_in_bar(page(), "");
    expect_followed(long_draft() + typed);

    // Scrolled up: the long draft typed and a line said meanwhile leave the log where it was.
    log.wheel(-400);
    const LogPlace reading = log.place();
    ASSERT_FALSE(reading.at_bottom);
    write_long_draft(keys);
    talker.say(channel, "said while the person reads back");
    log.wait_for_row("said while the person reads back");
    const LogPlace after = log.place();
    EXPECT_EQ(after.first_key, reading.first_key);
    EXPECT_NEAR(after.first_offset, reading.first_offset, 2.0);
    EXPECT_TRUE(page().shows(css("button[aria-label='Jump to latest']:enabled")));

    empty_bar(page());
    log.scroll_to_bottom();
    window().invoke("disconnect_server", {{"id", id}});
  }
};

TEST_F(LongDraft, TheLogFollowsNewLinesWhileALongDraftIsTypedInALargeWindow) { follows_while_a_long_draft_is_typed(1400, 900); }

TEST_F(LongDraft, TheLogFollowsNewLinesWhileALongDraftIsTypedInALowWindow) { follows_while_a_long_draft_is_typed(900, 500); }

}  // namespace
}  // namespace kivo_scenarios
