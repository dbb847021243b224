// Another person's typing notices over the message field: "active" shows for six seconds at most
// when nothing follows it, "paused" shows until "done" takes it away.

#include "../harness/scenario_test.hpp"

namespace kivo_scenarios {
namespace {

// The who-is-typing line above the message field, when it says `words`.
Locator typing_notice(std::string words) {
  Locator notice = css("[data-typing]");
  notice.text = std::move(words);
  return notice;
}

TEST_F(PageScenario, AnotherPersonsTypingNoticeShowsAndGoesAgain) {
  const std::string suffix = fresh_suffix();
  const std::string channel = "#typing" + suffix;
  ChatClient bob(irc().port(), "typist" + suffix);
  bob.join(channel);
  connect_and_follow({"Typing " + suffix, irc().port(), "watcher" + suffix, {channel}});
  bob.wait_for_member(channel, "watcher" + suffix);
  page().open_conversation(channel);
  // Typing notices are client-only tags: the server passes them on to those who asked for tags.
  bob.send("CAP REQ :message-tags");
  bob.wait_for("ACK :message-tags");
  const Locator typing = typing_notice(bob.nickname() + " is typing\u2026");

  // An "active" notice that nothing follows: shown, then gone by itself within its six seconds
  // (and the page's one-second clock).
  bob.send("@+typing=active TAGMSG " + channel);
  page().wait_for(typing);
  page().wait_gone(typing, 9s);

  // "paused" lasts half a minute; "done" ends it at once.
  bob.send("@+typing=paused TAGMSG " + channel);
  page().wait_for(typing);
  bob.send("@+typing=done TAGMSG " + channel);
  page().wait_gone(typing, 3s);
}

}  // namespace
}  // namespace kivo_scenarios
