// The shortcuts while the question before leaving a channel is open, pressed with the X server's
// own keys as a person's keyboard delivers them: Control+K opens the command bar over the
// question at once and the window keeps answering; Escape closes the command bar and gives the
// focus back to the question, a second Escape closes the question. Control+L and Control+, change
// nothing behind it. The channel stays joined throughout.

#include "../harness/desktop_pointer.hpp"
#include "../harness/scenario_test.hpp"

#include <string>

namespace kivo_scenarios {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view focused = "document.activeElement?.outerHTML.slice(0, 200)";

// What has the focus, as the page can find it again.
std::string focus_now(PageDriver& page) { return std::string(page.run("return " + std::string(focused) + " ?? '';").as_string()); }

TEST_F(PageScenario, TheCommandBarOpensOverTheLeaveQuestionAndEscapeClosesTheTopmostFirst) {
  const std::string n = fresh_suffix();
  const std::string channel = "#stack" + n;
  const std::string server = "Stack " + n;
  const std::int64_t id = connect_and_follow({server, irc().port(), "stacker" + n, {channel}});
  page().open_conversation(channel);
  const Locator question = role("dialog", "Leave " + channel + "?");
  const Locator bar = role("textbox", "Command");
  DesktopKeyboard keys(window().program_pid());

  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    page().click(button("Leave channel"));
    page().wait_for(question);
    page().wait_until("the question to hold the focus", "!!K.one(arguments[0])?.contains(document.activeElement)",
                      focused, {question.to_json()});
    const std::string in_question = focus_now(page());

    // The command bar comes up at once, over the question.
    keys.press_with_control('k');
    page().wait_for(bar, 3s);
    page().wait_until("the command bar to take the focus and be drawn over the question",
                      "(() => { const field = document.getElementById('command-bar-query');"
                      " if (!field || document.activeElement !== field) return false;"
                      " const r = field.getBoundingClientRect();"
                      " return field.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)); })()",
                      focused, {}, 3s);
    EXPECT_TRUE(page().shows(question)) << "the question closed when the command bar opened";
    if (round == 1) page().screenshot_in_both_themes("command-bar-over-leave-question");

    // Escape closes the command bar, the topmost, and the focus is back in the question.
    keys.press_escape();
    page().wait_gone(bar, 3s);
    ASSERT_TRUE(page().shows(question)) << "Escape closed the question under the command bar";
    page().wait_until("the focus to be back where it was in the question",
                      std::string(focused) + " === arguments[0]", focused, {json::value(in_question)}, 3s);

    // The channel list and Settings would open behind the question: they wait.
    keys.press_with_control('l');
    page().press_with_control(",");
    EXPECT_FALSE(page().shows(role("dialog", "Settings")));
    EXPECT_TRUE(page().shows(question));
    EXPECT_EQ(page().text_of(css("[data-title]")).find(channel), 0U) << "the view behind the question changed";

    keys.press_escape();
    page().wait_gone(question, 3s);
  }
  // Never confirmed: the channel is still joined and open.
  EXPECT_TRUE(page().shows(button("Leave channel")));
  window().invoke("disconnect_server", {{"id", id}});
}

}  // namespace
}  // namespace kivo_scenarios
