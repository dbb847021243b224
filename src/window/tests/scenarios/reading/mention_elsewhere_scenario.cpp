// Two servers. The person had one conversation open on the second server and went to read on the
// first; someone mentions them in that conversation. From the first server they click another
// conversation of the second: it opens, and the one with the mention, which they never saw, keeps
// its mark in the sidebar.

#include "../harness/scenario_test.hpp"

#include <string>

namespace kivo_scenarios {
namespace {

TEST_F(PageScenario, AMentionStaysMarkedWhenAnotherConversationOfItsServerIsOpenedFromElsewhere) {
  const std::string n = fresh_suffix();
  const std::string home = "#home" + n;
  const std::string common = "#common" + n;
  const std::string quiet = "#quiet" + n;
  const std::string me = "visitor" + n;
  ChatClient talker(irc().port(), "caller" + n);
  talker.join(common);
  const std::int64_t alpha = window().connect({"Alpha " + n, irc().port(), "stay" + n, {home}});
  const std::int64_t insp = window().connect({"Insp " + n, irc().port(), me, {common, quiet}});
  talker.wait_for_member(common, me);
  page().reload();
  page().wait_for(button("Alpha " + n).inside(role("navigation")));
  page().wait_for(button("Insp " + n).inside(role("navigation")));

  // The person reads the conversation on the second server, then goes to the first.
  page().open_conversation(common);
  page().open_conversation(home);
  page().wait_for(button(home).inside(role("navigation")));

  talker.say(common, me + ": are you there?");
  const Locator marked = button(common + ", mentioned").inside(role("navigation"));
  page().wait_for(marked);

  page().open_conversation(quiet);
  page().wait_until("the other conversation to be the open one",
                    "K.one(arguments[0])?.getAttribute('aria-current') === 'page'", "null",
                    {button(quiet).inside(role("navigation")).to_json()});
  // Half a second and two frames for anything on its way to clear the mark.
  page().driver().execute_async(
      "const done = arguments[0]; setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))), 500);");
  EXPECT_TRUE(page().shows(marked)) << "the mention in " << common << " was cleared though it was never shown";

  // Shown, it is read.
  page().click(marked);
  page().log().wait_for_row("are you there?");
  page().wait_for(button(common).inside(role("navigation")));
  window().invoke("disconnect_server", {{"id", alpha}});
  window().invoke("disconnect_server", {{"id", insp}});
}

}  // namespace
}  // namespace kivo_scenarios
