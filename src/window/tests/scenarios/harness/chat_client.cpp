/*
 * Drives one IRC connection in step with the server: a command goes out through `line_`, and
 * `expect` reads until the answer that proves it was handled, or throws with what the server said.
 * The lines read stay in `line_`, so later waits can search what came earlier before reading more.
 * Sending a message alone waits for nothing; `sync` closes that gap with a numbered PING.
 * Membership is worked out by replaying the received lines in order, since a single line cannot
 * tell whether a later one undid it.
 */
#include "chat_client.hpp"

#include "webdriver_session.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace kivo_scenarios {

using namespace std::chrono_literals;

namespace irc_text {
std::string bold(std::string_view words) { return "\x02" + std::string(words) + "\x02"; }
std::string italic(std::string_view words) { return "\x1d" + std::string(words) + "\x1d"; }
std::string underline(std::string_view words) { return "\x1f" + std::string(words) + "\x1f"; }
// Two digits keep the code apart from words that begin with a digit: colour 4 on "2 cats" gives 04
// and then the words, where a bare 4 would be read as colour 42.
std::string colour(int foreground, std::string_view words) {
  char code[4];
  std::snprintf(code, sizeof code, "%02d", foreground);
  return "\x03" + std::string(code) + std::string(words) + "\x03";
}
}  // namespace irc_text

namespace {

// Folds ASCII letters only, whatever the locale, so that "#Gale" and "#gale" compare equal; other
// bytes stay as they are.
std::string folded(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool same(std::string_view a, std::string_view b) { return folded(a) == folded(b); }

// The words of a line from the server: its source, its command, its parameters (the last one
// without its colon).
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  while (!line.empty()) {
    // A colon marks the last parameter, spaces included, except on the first word, where it marks
    // the source. ":bob!b@h PART #story :good night" gives ":bob!b@h", "PART", "#story", "good
    // night".
    if (!words.empty() && line.front() == ':') {
      words.push_back(line.substr(1));
      break;
    }
    const auto space = line.find(' ');
    words.push_back(line.substr(0, space));
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  return words;
}

// What `line` tells of `nickname`'s membership of `channel`: true when it joined, false when it
// left, nothing when it tells nothing.
std::optional<bool> membership_change(std::string_view line, std::string_view channel, std::string_view nickname) {
  const auto words = words_of(line);
  if (words.size() < 2 || words[0].size() < 2 || words[0].front() != ':') return std::nullopt;
  // The position of "!" counts the leading colon, hence the minus one: in ":bob!b@h" it is 4, so
  // three characters are taken, "bob". Without a "!" the count is huge and `substr` stops at the
  // end, leaving the whole source.
  const std::string_view source = words[0].substr(1, words[0].find('!') - 1);
  const std::string_view command = words[1];
  const bool from = same(source, nickname);
  if (command == "JOIN" && from && words.size() > 2 && same(words[2], channel)) return true;
  if (command == "PART" && from && words.size() > 2 && same(words[2], channel)) return false;
  // These two name no channel, as they apply to all of them. For NICK the source is the old
  // nickname, so the name being waited for is given up.
  if ((command == "QUIT" || command == "NICK") && from) return false;
  // The source of a KICK is whoever kicked; the one removed is the second parameter.
  if (command == "KICK" && words.size() > 3 && same(words[2], channel) && same(words[3], nickname)) return false;
  return std::nullopt;
}

}  // namespace

ChatClient::ChatClient(std::uint16_t port, std::string nickname) : nickname_(std::move(nickname)), line_(port) {
  line_.send("NICK " + nickname_);
  line_.send("USER " + nickname_ + " 0 * :" + nickname_);
  // 001 is the server's welcome; commands such as JOIN are accepted only once registration is
  // complete.
  expect(" 001 ", "registering");
}

// The result is dropped because the server may have closed the connection already, and a
// destructor must not throw.
ChatClient::~ChatClient() { (void)line_.send("QUIT :done"); }

void ChatClient::expect(std::string_view needle, std::string_view doing, std::chrono::milliseconds limit) {
  if (!line_.read_until(needle, limit)) {
    std::string last;
    for (const auto& l : line_.lines()) last += "\n  " + l;
    throw ScenarioFailure(nickname_ + " got no \"" + std::string(needle) + "\" while " + std::string(doing) +
                          "; the server said:" + last);
  }
}

void ChatClient::join(std::string_view channel) {
  line_.send("JOIN " + std::string(channel));
  // 366 ends the list of names, which the server sends after the join itself, so the client is a
  // member when this returns.
  expect(" 366 ", "joining " + std::string(channel));
}

void ChatClient::send(std::string_view line) {
  if (line_.send(line)) return;
  // The server closed the connection: its last words say why.
  (void)line_.read_until("ERROR", 1s);
  std::string last;
  // Starts at the fifth line from the end: with 12 lines, at index 7. The size is tested first
  // because the subtraction is unsigned and would wrap with fewer than five.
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
  // The server handles one connection's commands in order, so the answer to this PING means that
  // the messages before it were handled too.
  sync();
}

void ChatClient::sync() {
  // The counter makes each token new, so the answer to an earlier PING cannot end this wait.
  const std::string token = "sync-" + nickname_ + "-" + std::to_string(++pings_);
  line_.send("PING :" + token);
  expect(token, "waiting for the server to catch up");
}

std::string ChatClient::wait_for_line(std::string_view needle) {
  const auto holds = [&](const std::string& line) { return line.find(needle) != std::string::npos; };
  for (const auto& line : line_.lines())
    if (holds(line)) return line;
  expect(needle, "waiting for \"" + std::string(needle) + "\"");
  // Relies on `read_until` stopping at the matching line, which makes it the newest one.
  return line_.lines().back();
}

void ChatClient::wait_for_member(std::string_view channel, std::string_view nickname) {
  // The server announces every join to the members already there; it may have come already. A
  // join counts only while no leaving follows it: an earlier connection of the nickname may
  // still have been in the channel, and its quit comes before the new one's join.
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  // The colon and the "!" enclose the nickname, so waiting for "bob" is not ended by a line from
  // "bobby".
  const std::string from = ":" + std::string(nickname) + "!";
  const std::string doing = "waiting for " + std::string(nickname) + " in " + std::string(channel);
  bool member = false;
  std::size_t read = 0;
  for (;;) {
    // `read` outlives each round, so a line is counted once and the newest change wins. The whole
    // backlog is replayed before `member` is tested: a quit followed by a join gives true, a join
    // followed by a quit gives false.
    for (; read < line_.lines().size(); ++read)
      if (const auto change = membership_change(line_.lines()[read], channel, nickname)) member = *change;
    if (member) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The limit is what remains of the 15 seconds, so lines that change nothing cannot extend the
    // wait. Once the time is up it is clamped to zero rather than passed on as negative.
    expect(from, doing, std::max(left, std::chrono::milliseconds(0)));
  }
}

}  // namespace kivo_scenarios
