#pragma once
// How much of the user's own message reaches another person. A server hands a message on with
// the sender's ":nick!user@host " in front and cuts the whole at 510 bytes, so the session counts
// that prefix in. Another person is played by a plain line client, which shows every line as
// the server sent it; the session sends the longest text it accepts and one byte more, and the
// other person's copy is compared byte for byte.

#include "peer_client.hpp"

#include "testing/line_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace peers_test {

// A line as servers cut it, without its CR LF.
inline constexpr std::size_t kLineBytes = 510;
inline constexpr std::string_view kTooLong = "Message is too long for this server.";

// Another person on a plain connection, reading the server's lines as they come.
class Observer {
 public:
  // Connects and sends the registration; registered() waits for the welcome.
  Observer(std::uint16_t port, std::string nickname, const std::optional<std::string>& password = std::nullopt)
      : client_(port), nickname_(std::move(nickname)) {
    if (password) client_.send("PASS " + *password);
    client_.send("NICK " + nickname_);
    client_.send("USER watcher 0 * :Watcher");
  }

  [[nodiscard]] const std::string& nickname() const { return nickname_; }
  bool registered(PeerClient::duration limit) { return client_.read_until(" 001 " + nickname_ + " ", limit); }
  void send(std::string_view line) { client_.send(line); }

  // The next line that holds `needle`; empty when none came within `limit`.
  std::string line_with(std::string_view needle, PeerClient::duration limit = 10s) {
    return client_.read_until(needle, limit) ? client_.lines().back() : std::string();
  }

  // The ":nick!user@host " a WHO reply shows for `nickname` now; empty when there is none.
  std::string shown_prefix(const std::string& nickname) {
    const std::size_t from = client_.lines().size();
    client_.send("WHO " + nickname);
    if (!client_.read_until(" 315 " + nickname_ + " ", 10s)) return {};
    // ":server 352 me channel user host server nick flags :hops realname"
    for (std::size_t i = from; i < client_.lines().size(); ++i) {
      const auto words = split(client_.lines()[i]);
      if (words.size() >= 8 && words[1] == "352" && words[7] == nickname)
        return ":" + nickname + "!" + words[4] + "@" + words[5] + " ";
    }
    return {};
  }

  // Every line read so far, for failure messages.
  [[nodiscard]] std::string transcript() const { return joined(client_.lines()); }

 private:
  static std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size()) {
      const std::size_t end = std::min(line.find(' ', at), line.size());
      words.push_back(line.substr(at, end - at));
      at = end + 1;
    }
    return words;
  }

  kivo_testing::LineClient client_;
  std::string nickname_;
};

// The prefix of a relayed line: its first word and the space after it.
inline std::string prefix_of(const std::string& line) { return line.substr(0, line.find(' ') + 1); }

// Waits until our session (started as `nickname`) and the other person are registered. With a
// `channel`, both join it, the other person first, and `joined_prefix` gets the prefix the other
// person saw on our JOIN.
inline void meet(PeerClient& ours, const std::string& nickname, Observer& other,
                 const std::optional<std::string>& channel = std::nullopt, std::string* joined_prefix = nullptr) {
  ASSERT_TRUE(other.registered(15s)) << other.transcript();
  ASSERT_TRUE(ours.wait_for("connected", 15s)) << ours.history();
  if (!channel) return;
  other.send("JOIN " + *channel);
  ASSERT_FALSE(other.line_with(" 366 ").empty()) << other.transcript();
  const std::string join = "JOIN " + *channel;  // held here: the request reads it when it runs
  const auto sent = ours.call([&](kivo_core::irc::Session& s) { return s.send_line(join, std::nullopt); });
  ASSERT_TRUE(sent) << sent.error().text;
  ASSERT_EQ(ours.next_of<kivo_core::irc::events::Joined>(), kivo_core::irc::events::Joined{*channel}) << ours.history();
  const std::string prefix = prefix_of(other.line_with(":" + nickname + "!"));
  ASSERT_EQ(prefix.rfind(":" + nickname + "!", 0), 0u) << other.transcript();
  if (joined_prefix) *joined_prefix = prefix;
}

// `length` bytes of printable ASCII that never repeat a byte twice in a row, from `seed` on, so
// that a cut or a shift shows in a comparison.
inline std::string ascii_text(std::size_t length, char seed) {
  std::string text(length, ' ');
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('!' + (seed - '!' + i) % 94);
  return text;
}

// What the session sends: the text of a message, a notice or an action.
enum class Kind { message, notice, action };

inline const char* name_of(Kind kind) {
  return kind == Kind::message ? "message" : kind == Kind::notice ? "notice" : "action";
}

// The line the session writes for `text`, as the server hands it on behind the prefix.
inline std::string wire(Kind kind, const std::string& target, const std::string& text) {
  switch (kind) {
    case Kind::message: return "PRIVMSG " + target + " :" + text;
    case Kind::notice: return "NOTICE " + target + " :" + text;
    case Kind::action: return "PRIVMSG " + target + " :\x01" "ACTION " + text + "\x01";
  }
  return {};
}

// Sends `text` through the session; the refusal, or none when it was written.
inline std::optional<std::string> send_as(PeerClient& ours, Kind kind, const std::string& target,
                                          const std::string& text) {
  using kivo_core::irc::Session;
  const auto refusal = [](const auto& answer) -> std::optional<std::string> {
    if (answer) return std::nullopt;
    return answer.error().text;
  };
  switch (kind) {
    case Kind::message: return refusal(ours.call([&](Session& s) { return s.message(target, text); }));
    case Kind::notice: return refusal(ours.call([&](Session& s) { return s.notice(target, text); }));
    case Kind::action: return refusal(ours.call([&](Session& s) { return s.ctcp(target, "ACTION", text); }));
  }
  return "no such kind";
}

// The longest text of `kind` to `target` that fits a line behind a prefix of `prefix_bytes`.
inline std::size_t longest_text(Kind kind, const std::string& target, std::size_t prefix_bytes) {
  return kLineBytes - prefix_bytes - wire(kind, target, "").size();
}

struct Relayed {
  std::string text;    // the longest text the session accepted
  std::string prefix;  // what the other person saw in front of it
  std::string line;    // the whole line the other person got
};

// Sets `mode` on the session's own nickname, waits until WHO shows others another address than
// `before`, then until the session has read every line the server sent it up to then (the other
// person sends it a line and waits for it to show). The prefix others see now; empty when it did
// not change.
inline std::string change_own_host(PeerClient& ours, const std::string& nickname, Observer& other,
                                   const std::string& mode, const std::string& before) {
  const auto set = ours.call([&](kivo_core::irc::Session& s) { return s.own_mode(mode); });
  if (!set) {
    ADD_FAILURE() << mode << ": " << set.error().text;
    return {};
  }
  std::string now = before;
  for (int i = 0; i < 50 && (now == before || now.empty()); ++i) {
    if (i > 0) std::this_thread::sleep_for(50ms);
    now = other.shown_prefix(nickname);
  }
  if (now == before || now.empty()) {
    ADD_FAILURE() << "others still see " << before << "after " << mode << other.transcript();
    return {};
  }
  const std::string word = "after" + mode;
  other.send("PRIVMSG " + nickname + " :" + word);
  const auto seen = ours.next_of<kivo_core::irc::events::Message>(
      [&](const kivo_core::irc::events::Message& m) { return m.sender == other.nickname() && m.text == word; });
  if (!seen) {
    ADD_FAILURE() << "the session did not get " << word << ours.history();
    return {};
  }
  return now;
}

// Sends `kind` to `target` with one byte more than a prefix of `counted_prefix` bytes leaves,
// which must be refused, then the longest text, which must be written; `other` must get it whole.
// The refused text is never written: the first of our lines `other` sees is the accepted one.
inline Relayed expect_longest_arrives_whole(PeerClient& ours, const std::string& nickname, Observer& other,
                                            Kind kind, const std::string& target, std::size_t counted_prefix) {
  SCOPED_TRACE(std::string(name_of(kind)) + " to " + target + ", prefix counted as " +
               std::to_string(counted_prefix) + " bytes");
  const std::size_t longest = longest_text(kind, target, counted_prefix);
  EXPECT_EQ(send_as(ours, kind, target, ascii_text(longest + 1, 'A')), std::string(kTooLong));

  Relayed out;
  out.text = ascii_text(longest, 'a');
  const auto refused = send_as(ours, kind, target, out.text);
  EXPECT_EQ(refused, std::nullopt) << refused.value_or("");
  out.line = other.line_with(":" + nickname + "!");
  out.prefix = prefix_of(out.line);
  EXPECT_EQ(out.line, out.prefix + wire(kind, target, out.text)) << other.transcript();
  return out;
}

// The server echoes our own message back to us, cut as everyone else got it: it must be whole.
inline void expect_echo_whole(PeerClient& ours, const std::string& nickname, const std::string& target,
                              const std::string& text) {
  const auto echo = ours.next_of<kivo_core::irc::events::Message>(
      [&](const kivo_core::irc::events::Message& m) { return m.sender == nickname && m.target == target && m.time; });
  ASSERT_TRUE(echo) << ours.history();
  EXPECT_EQ(echo->text, text);
}

enum class Echo { none, whole };

// Sets user mode +x, then -x, on our nickname (joined to `channel`, where the other person saw
// `at_join`): after each, others see another host, and the longest message the session accepts
// reaches the other person whole behind it (and comes back whole where the server echoes).
inline void expect_longest_follows_cloaking(PeerClient& ours, const std::string& nickname, Observer& other,
                                            const std::string& channel, const std::string& at_join, Echo echo) {
  std::string prefix = at_join;
  for (const std::string mode : {"+x", "-x"}) {
    SCOPED_TRACE(mode);
    const std::string now = change_own_host(ours, nickname, other, mode, prefix);
    ASSERT_FALSE(now.empty());
    EXPECT_NE(now.size(), prefix.size());
    const auto relayed = expect_longest_arrives_whole(ours, nickname, other, Kind::message, channel, now.size());
    EXPECT_EQ(relayed.prefix, now);
    EXPECT_EQ(relayed.line.size(), kLineBytes);
    if (echo == Echo::whole) expect_echo_whole(ours, nickname, channel, relayed.text);
    prefix = now;
  }
  EXPECT_EQ(prefix, at_join);
}

// Before any join (our session started as `nickname`, the other person registered): until the
// server answers the session's WHO of itself after the welcome, the session counts "~" and ten
// bytes for the user name and 64 for the host. The answer is taken quietly (of the own nickname
// only the away state goes on, which the session had not heard yet); after it, the longest
// private line may be as long as the server hands on behind `expected`, and comes back whole
// where the server echoes.
inline void expect_longest_private_line_after_own_who(PeerClient& ours, const std::string& nickname, Observer& other,
                                                       const std::string& expected, Echo echo) {
  const auto answered = ours.next_of<kivo_core::irc::events::MemberUpdates>(
      [&](const kivo_core::irc::events::MemberUpdates& u) {
        return std::any_of(u.updates.begin(), u.updates.end(),
                           [&](const auto& update) { return update.nickname == nickname && !update.host; });
      });
  ASSERT_TRUE(answered) << ours.history();
  const std::string prefix = other.shown_prefix(nickname);
  ASSERT_EQ(prefix, expected) << other.transcript();
  const auto relayed = expect_longest_arrives_whole(ours, nickname, other, Kind::message, other.nickname(), prefix.size());
  EXPECT_EQ(relayed.prefix, prefix);
  EXPECT_EQ(relayed.line.size(), kLineBytes);
  if (echo == Echo::whole) expect_echo_whole(ours, nickname, other.nickname(), relayed.text);
}

}  // namespace peers_test
