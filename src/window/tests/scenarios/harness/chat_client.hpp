#pragma once
// The other person in a scenario: a plain IRC client on its own connection to the loopback
// server, driven line by line. Every step waits for the server's answer, bounded.
//
//   ChatClient bob(irc.port(), "bob");
//   bob.join("#story");
//   bob.say("#story", "hello " + irc_text::bold("there"));

#include "testing/line_client.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_scenarios {

// IRC formatting codes around some words.
namespace irc_text {
[[nodiscard]] std::string bold(std::string_view words);
[[nodiscard]] std::string italic(std::string_view words);
[[nodiscard]] std::string underline(std::string_view words);
// mIRC colour `foreground` (0-98), two digits always.
[[nodiscard]] std::string colour(int foreground, std::string_view words);
}  // namespace irc_text

class ChatClient {
 public:
  // Connects and registers as `nickname`; throws ScenarioFailure when the server does not
  // welcome it.
  ChatClient(std::uint16_t port, std::string nickname);
  ~ChatClient();

  [[nodiscard]] const std::string& nickname() const { return nickname_; }
  // Sends one raw line ("TOPIC #story :Once upon a time").
  void send(std::string_view line);
  // Joins and waits for the channel's member list.
  void join(std::string_view channel);
  // Sends one message; returns when it is written (see `sync`).
  void say(std::string_view target, std::string_view text);
  // Sends `count` messages `text(0)` .. `text(count - 1)` back to back, then syncs.
  void say_many(std::string_view target, std::size_t count, const std::function<std::string(std::size_t)>& text);
  // Waits until the server has handled everything sent so far (a PING and its PONG).
  void sync();
  // Waits until a line holding `needle` has come from the server (earlier or now); answers it.
  std::string wait_for_line(std::string_view needle);
  // Every line the server sent so far.
  [[nodiscard]] const std::vector<std::string>& received() const { return line_.lines(); }
  // The same, when the line itself does not matter.
  void wait_for(std::string_view needle) { (void)wait_for_line(needle); }
  // Waits until the server shows `nickname` as a member of `channel` (another client joined): for
  // its join, one that no part, kick, quit or change of nickname read after it undid.
  void wait_for_member(std::string_view channel, std::string_view nickname);

 private:
  void expect(std::string_view needle, std::string_view doing, std::chrono::milliseconds limit = std::chrono::seconds(15));

  std::string nickname_;
  kivo_testing::LineClient line_;
  int pings_ = 0;
};

}  // namespace kivo_scenarios
