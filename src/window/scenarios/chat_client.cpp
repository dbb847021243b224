/*
 * Plays another person on the IRC server over a plain line connection. Constructing it registers
 * the nickname, so a built client can join and talk at once. Steps that need the server's answer
 * block until an expected text is read, and throw ScenarioFailure with the server's lines when it
 * does not come; messages are only sent, and sync() confirms a batch of them.
 */
#include "chat_client.hpp"

#include "webdriver_session.hpp"

#include <cstdio>

namespace kivo_scenarios {

using namespace std::chrono_literals;

namespace irc_text {
// The same control character switches the format on and off, so it stands on both sides of the
// words.
std::string bold(std::string_view words) { return "\x02" + std::string(words) + "\x02"; }
std::string italic(std::string_view words) { return "\x1d" + std::string(words) + "\x1d"; }
std::string underline(std::string_view words) { return "\x1f" + std::string(words) + "\x1f"; }
// Two digits keep words that begin with a digit apart from the colour: 4 with "2 hens" sends 04
// and then the words, where a bare 4 would read as colour 42.
std::string colour(int foreground, std::string_view words) {
  char code[4];
  std::snprintf(code, sizeof code, "%02d", foreground);
  return "\x03" + std::string(code) + std::string(words) + "\x03";
}
}  // namespace irc_text

ChatClient::ChatClient(std::uint16_t port, std::string nickname) : nickname_(std::move(nickname)), line_(port) {
  line_.send("NICK " + nickname_);
  line_.send("USER " + nickname_ + " 0 * :" + nickname_);
  expect(" 001 ", "registering");
}

// Bypasses send(), which throws on failure, as a destructor must not.
ChatClient::~ChatClient() { (void)line_.send("QUIT :done"); }

void ChatClient::expect(std::string_view needle, std::string_view doing) {
  if (!line_.read_until(needle, 15s)) {
    std::string last;
    for (const auto& l : line_.lines()) last += "\n  " + l;
    throw ScenarioFailure(nickname_ + " got no \"" + std::string(needle) + "\" while " + std::string(doing) +
                          "; the server said:" + last);
  }
}

void ChatClient::join(std::string_view channel) {
  line_.send("JOIN " + std::string(channel));
  // 366 ends the list of names sent on joining, so the client is in the channel by then.
  expect(" 366 ", "joining " + std::string(channel));
}

void ChatClient::send(std::string_view line) {
  if (line_.send(line)) return;
  // The server closed the connection: its last words say why.
  (void)line_.read_until("ERROR", 1s);
  std::string last;
  // At most the last five lines: with 8 it starts at index 3, and with 5 or fewer at 0, where the
  // unsigned subtraction would otherwise wrap.
  for (std::size_t i = line_.lines().size() > 5 ? line_.lines().size() - 5 : 0; i < line_.lines().size(); ++i)
    last += "\n  " + line_.lines()[i];
  throw ScenarioFailure(nickname_ + " could not send \"" + std::string(line) + "\"; the server said last:" + last);
}

void ChatClient::say(std::string_view target, std::string_view text) {
  send("PRIVMSG " + std::string(target) + " :" + std::string(text));
}

void ChatClient::say_many(std::string_view target, std::size_t count,
                          const std::function<std::string(std::size_t)>& text) {
  for (std::size_t i = 0; i < count; ++i) say(target, text(i));
  sync();
}

// The server answers PING after the lines sent before it on this connection. The counter makes
// each token new, so an earlier answer cannot end a later wait.
void ChatClient::sync() {
  const std::string token = "sync-" + nickname_ + "-" + std::to_string(++pings_);
  line_.send("PING :" + token);
  expect(token, "waiting for the server to catch up");
}

std::string ChatClient::wait_for_line(std::string_view needle) {
  const auto holds = [&](const std::string& line) { return line.find(needle) != std::string::npos; };
  for (const auto& line : line_.lines())
    if (holds(line)) return line;
  expect(needle, "waiting for \"" + std::string(needle) + "\"");
  // Relies on the read having stopped at the line that matched.
  return line_.lines().back();
}

void ChatClient::wait_for_member(std::string_view channel, std::string_view nickname) {
  // The server announces every join to the members already there; it may have come already.
  const std::string from = ":" + std::string(nickname) + "!";
  for (const auto& line : line_.lines())
    if (line.rfind(from, 0) == 0 && line.find(" JOIN ") != std::string::npos) return;
  expect(from, "waiting for " + std::string(nickname) + " in " + std::string(channel));
}

}  // namespace kivo_scenarios
