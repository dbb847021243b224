// Behind a ZNC bouncer, the host others see changes to a longer one (user mode +x, typed in the
// server's view): the bouncer echoes the person's next line with the host it knew before, while
// the server hands the lines on behind the new one. The longest message the field takes still
// reaches another person in the channel whole, and one character more is refused and kept.

#include "../harness/znc_server.hpp"
#include "../servers/server_scenario.hpp"
#include "input_bar.hpp"
#include "longest_message.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace kivo_scenarios::typing {
namespace {

// The words of a line from the server.
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// The ":nick!user@host " that a WHO from `asker` shows for `nickname` now; empty when none does.
std::string shown_prefix(ChatClient& asker, const std::string& nickname) {
  const std::size_t from = asker.received().size();
  asker.send("WHO " + nickname);
  asker.sync();  // the replies come before the answer to the PING after them
  // ":server 352 asker channel user host server nick flags :hops realname"
  for (std::size_t i = from; i < asker.received().size(); ++i) {
    const auto words = words_of(asker.received()[i]);
    if (words.size() >= 8 && words[1] == "352" && words[7] == nickname)
      return ":" + nickname + "!" + words[4] + "@" + words[5] + " ";
  }
  return {};
}

TEST_F(ServerScenario, TheLongestMessageBehindZncReachesTheChannelWholeAfterTheHostGrows) {
  const std::string n = fresh_suffix();
  const std::string name = "ZNC " + n;
  const std::string me = ZncServer::nickname();
  const std::string channel = ZncServer::channel();

  // The other person is in the bouncer's channel before the bouncer joins it.
  ChatClient vera(irc().port(), "zwatch" + n);
  vera.join(channel);
  ZncServer znc(irc().port());
  vera.wait_for_member(channel, me);
  const std::string before = shown_prefix(vera, me);
  ASSERT_FALSE(before.empty()) << "WHO does not show " << me;

  // The bouncer added as a secure server whose authority the person trusts, and connected with
  // its sign-in as the server password.
  add_server(page(), {name, "127.0.0.1", znc.port(), me, true, znc.trusted_root()});
  const Locator dialog = open_connect(page(), name);
  page().set_checked(role("switch", "Server password").inside(dialog), true);
  page().type(role("textbox", "Password").inside(dialog), ZncServer::login());
  page().set_checked(role("switch", "Remember this password").inside(dialog), false);
  page().click(button("Connect").inside(dialog));
  page().wait_gone(dialog);
  wait_status(page(), name, "connected");
  page().wait_for(button(channel).inside(sidebar()));

  // The person looks up the own address: the bouncer has passed on the server's replies with the
  // host before the change by the time the answer is complete.
  open_server_view(page(), name);
  send_from_bar(page(), "/whois " + me);
  const Locator whois = role("dialog", me);
  page().wait_until("the WHOIS answer to be complete",
                    "K.find(arguments[0]).length > 0 && !K.norm(K.one(arguments[0]).innerText).includes('Waiting for the server')",
                    "K.norm(K.one(arguments[0])?.innerText)", {whois.to_json()});
  page().click(button("Close").inside(whois));
  page().wait_gone(whois);

  // A longer host: the server reports it to the bouncer, which passes the report on.
  send_from_bar(page(), "/mode " + me + " +x");
  std::string cloaked = before;
  for (int attempt = 0; attempt < 100 && cloaked == before; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cloaked = shown_prefix(vera, me);
  }
  ASSERT_GT(cloaked.size(), before.size()) << "others still see " << before << "after +x";

  // A short line in the channel: the server hands it on behind the longer host, and the bouncer
  // echoes it to the window behind the one before. The other person's answer comes after that echo.
  page().click(button(channel).inside(sidebar()));
  page().wait_for(role("textbox", "Message " + channel));
  const std::string short_line = "hello from behind the bouncer " + n;
  send_from_bar(page(), short_line);
  EXPECT_EQ(vera.wait_for_line(" :" + short_line), cloaked + "PRIVMSG " + channel + " :" + short_line);
  const std::string answer = "hello back " + n;
  vera.say(channel, answer);
  page().log().wait_for_row(answer, 10s);

  longest_arrives_whole_and_one_more_is_refused(page(), vera, me, cloaked, message_to(channel),
                                                "message-too-long-behind-a-bouncer");

  // Tidy for the scenarios after: the server disconnected and removed with its history before
  // the bouncer stops.
  disconnect_and_remove(page(), name);
}

}  // namespace
}  // namespace kivo_scenarios::typing
