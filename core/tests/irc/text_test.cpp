/*
 * Holds the IRC text helpers to exact answers on literal inputs: the rules for names and bouncer
 * ids, the wording of labels and join errors, and the splitting of raw lines and payloads. The
 * tests share no state, so they can run in any order. The table-driven ones stream the input into
 * the failure message, which is what tells a reader which row broke. For parameter splitting there
 * is a second yardstick besides the tables: the message parser, whose answer for the same line
 * must match.
 */
#include "irc/protocol/text.hpp"
#include "irc/protocol/message.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_core::irc {
namespace {

using namespace std::string_literals;
using Views = std::vector<std::string_view>;

TEST(ValidAtom, RefusesEmptyBlankControlAndBrokenText) {
  // The rows are std::string so that the one with the s suffix keeps its embedded NUL. As a plain
  // literal it would stop at the NUL and become "a", which is a valid atom.
  const std::string refused[] = {
      "",
      " ",
      "a b",
      "a\tb",
      "a\rb",
      "a\nb",
      "a\vb\fc",
      "a\x01",
      "\x1F",
      "a\x7F",
      "a\0b"s,
      "a\u0080",
      "a\u0085b",
      "\u009F",
      "a\u00A0b",
      "\u1680",
      "x\u2000",
      "x\u2009y",
      "x\u200A",
      "\u2028",
      "\u2029",
      "\u202F",
      "\u205F",
      "x\u3000y",
      "a\xFF",           // not UTF-8
      "a\xC3",           // truncated sequence
      "\xC0\x80",        // overlong NUL
      "\xED\xA0\x80",    // surrogate
  };
  for (const auto& text : refused) EXPECT_FALSE(valid_atom(text)) << text;
}

TEST(ValidAtom, AcceptsWordsOfAnyLength) {
  // Several of these sit one code point past a refused blank, which catches a range that is one
  // too wide: U+00A1 follows U+00A0, U+1681 follows U+1680, U+200B follows U+200A and U+3001
  // follows U+3000.
  const std::string accepted[] = {
      "a",
      "#chan",
      ":x",
      "x\u200By",  // zero-width space is not white space
      "\u00A1\u1681\u200B\u3001",
      "\xC3\x84rger",
      "\U0001F600",
      std::string(100000, 'n'),
  };
  // Only the first 20 bytes are printed, or a failure on the last row would dump 100000
  // characters.
  for (const auto& text : accepted) EXPECT_TRUE(valid_atom(text)) << text.substr(0, 20);
}

TEST(ValidNickname, Rules) {
  // The characters '#', '&' and ':' are refused only at the front, so "n#" and "n&:" pass. A comma
  // is refused in either position tried below.
  for (std::string_view nick : {"nick", "[bot]", "\\o/", "\xC3\x84rger", "n#", "n&:", "^^"}) {
    EXPECT_TRUE(valid_nickname(nick)) << nick;
  }
  for (std::string_view nick : {"", "#nick", "&nick", ":nick", "a,b", ",", "a b", "\xFF"}) {
    EXPECT_FALSE(valid_nickname(nick)) << nick;
  }
}

TEST(ValidChannel, Rules) {
  // A bare prefix counts as a channel, and a colon after the first character is allowed.
  for (std::string_view chan : {"#", "&", "#kivo", "&local", "##x", "#\xC3\xA4", "#a:b"}) {
    EXPECT_TRUE(valid_channel(chan)) << chan;
  }
  // Of the prefixes tried, only '#' and '&' open a channel name; '!' and '+' are refused. "#a,b"
  // must fail because IRC separates the channels of a list with commas.
  for (std::string_view chan : {"", "!chan", "+chan", "chan", "#a,b", "#a b", "# ", "#\x07"}) {
    EXPECT_FALSE(valid_channel(chan)) << chan;
  }
}

TEST(ValidNetid, LengthAndColon) {
  // 64 bytes is the last accepted length; the 65-byte row below is the first one over it.
  const std::string longest(64, 'n');
  auto ok = valid_netid(longest);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, longest);
  EXPECT_EQ(valid_netid("a:b").value(), "a:b");

  // A colon is refused only in front, as "a:b" above shows. Whatever the cause, the caller gets
  // the same display text.
  for (const std::string& bad : {std::string(65, 'n'), ":net"s, ""s, "a b"s, "a\x01"s}) {
    auto r = valid_netid(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().display(), "Unknown bouncer network.");
  }
}

TEST(CtcpLabel, CommandAndParameters) {
  EXPECT_EQ(ctcp_label("PING", ""), "PING");
  EXPECT_EQ(ctcp_label("PING", "123"), "PING 123");
  // The separating space depends on the parameters being non-empty, not on their being visible: "
  // " gives the separator plus the parameter itself, hence two spaces at the end.
  EXPECT_EQ(ctcp_label("VERSION", " "), "VERSION  ");
}

TEST(NowMs, IsWallClockInMilliseconds) {
  using namespace std::chrono;
  // The value under test is bracketed by two readings of the same clock. The comparisons include
  // equality because all three readings can fall within one millisecond.
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const auto now = now_ms();
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

TEST(Pong, BuildsTheLine) {
  EXPECT_EQ(pong("irc.example").value(), "PONG :irc.example\r\n");
  EXPECT_EQ(pong("").value(), "PONG :\r\n");
  // The token goes out behind a colon, as the trailing parameter, so spaces and further colons in
  // it need no escaping.
  EXPECT_EQ(pong("a b :c").value(), "PONG :a b :c\r\n");
  // The longest token fills an IRC line exactly: 6 bytes of "PONG :", 504 of token and 2 of CR LF
  // make 512.
  const auto longest = pong(std::string(504, 't'));
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->size(), 512u);
}

TEST(Pong, RefusesLongOrBrokenTokens) {
  // 505 bytes would make a line of 513. CR and LF are refused at any length, since either could
  // end the line early and turn the rest of the token into a command of its own.
  for (const std::string& token :
       {std::string(505, 't'), std::string(5000, 't'), "a\nb"s, "a\rb"s, "a\0b"s, "\n"s}) {
    const auto r = pong(token);
    ASSERT_FALSE(r) << token.size();
    EXPECT_EQ(r.error(), (IoError{IoErrorKind::invalid_data, "invalid PING token"}));
  }
}

TEST(JoinError, Texts) {
  const std::pair<std::uint16_t, std::string_view> known[] = {
      {403, "This channel does not exist."},
      {405, "You have joined too many channels."},
      {471, "This channel is full."},
      {473, "This channel requires an invitation."},
      {474, "You are banned from this channel."},
      {475, "The channel key is incorrect or missing."},
      {476, "The channel name is not valid on this server."},
  };
  for (const auto& [code, text] : known) EXPECT_EQ(join_error(code), text) << code;
  // Codes next to the known ones, such as 404 and 472, and both ends of the 16-bit range have no
  // text, so the result is empty rather than a generic message.
  for (std::uint16_t code : {0, 404, 472, 477, 65535}) EXPECT_EQ(join_error(code), std::nullopt) << code;
}

TEST(ClientTagDenied, AllowListAndDenyList) {
  struct Case {
    std::string_view value;
    bool denied;
  };
  // A leading "*" element denies every tag, and later "-name" elements make exceptions:
  // "*,-react,-typing" first denies all, then lets both names through. Without it, a tag is denied
  // only when listed by name. Names match whole and with case, and just one dash is stripped, so
  // "--typing" excepts a tag called "-typing".
  const Case cases[] = {
      {"*", true},
      {"*,-typing", false},
      {"*,-react,-typing", false},
      {"*,-react", true},
      {"*,typing", true},
      {"*,-typingx", true},
      {"*,--typing", true},
      {"-typing,*", false},  // not an allow list: "typing" itself is not named
      {"*-typing", true},     // the first element is never read as an exception
      {"react,typing,reply", true},
      {"typing", true},
      {"react,reply", false},
      {"Typing", false},
      {"", false},
      {",,", false},
  };
  for (const auto& c : cases) EXPECT_EQ(client_tag_denied(c.value, "typing"), c.denied) << c.value;
}

TEST(Params, SplitsRawLines) {
  struct Case {
    std::string_view line;
    Views expected;
  };
  // Tags, source and command are dropped, and runs of spaces between parts count as one. A colon
  // starts the trailing parameter only at the front of a word, so "a:b" stays whole. All CR and LF
  // at the end are stripped, but a final space belongs to the trailing parameter and stays.
  const Case cases[] = {
      {"@time=x :nick!u@h MODE #c +o  x :y z\r\n", {"#c", "+o", "x", "y z"}},
      {"MODE #c :", {"#c", ""}},
      {":server.example", {}},
      {":server.example MODE", {}},
      {"@only-tags", {}},
      {"@a=b   :p   CMD   a  b", {"a", "b"}},
      {"PING :tok en\n\r\n", {"tok en"}},
      {"PRIVMSG #c :a :b ", {"#c", "a :b "}},
      {"CMD a:b c", {"a:b", "c"}},
      {"", {}},
      {"\r\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(params(c.line), c.expected) << c.line;
}

// The splitter reads MODE words from the raw line; it must find the parameters the parser finds,
// whatever spaces come before or between the parts.
TEST(Params, AgreesWithTheParser) {
  const std::string_view lines[] = {
      " :op MODE #c +o bob",
      "   :op MODE #c +o bob",
      " @a=b :op MODE #c +o bob",
      "@a=b    :op   MODE   #c  +o bob",
      " MODE #c :+o bob",
      "  MODE  #c +k  :",
      ":op MODE #c +b :*!*@host with space",
  };
  for (const auto line : lines) {
    const auto parsed = kivo_core::irc::Message::parse(line);
    ASSERT_TRUE(parsed) << line;
    // Held in a variable so that both iterators come from one container, which also outlives the
    // views built from it.
    const auto expected = parsed->params();
    EXPECT_EQ(params(line), Views(expected.begin(), expected.end())) << line;
  }
}

TEST(MessageTargets, PrivmsgAndNoticeLines) {
  struct Case {
    std::string_view payload;
    Views expected;
  };
  // The command must open the line, after optional tags, and matches in either case. Exactly one
  // space is skipped before the target, so "PRIVMSG  #a" yields an empty target where params would
  // have found "#a". A command with no parameter adds no entry, and a last line without CR LF
  // still counts.
  const Case cases[] = {
      {"PRIVMSG #a :hi\r\nprivmsg b :yo\r\nJOIN #c\r\n", {"#a", "b"}},
      {"@+typing=done TAGMSG #a\r\n@label=1 NOTICE #n :x\r\nNoTiCe c\r\n", {"#n", "c"}},
      {"PRIVMSG\r\nNOTICE\r\n@tags-only\r\n", {}},
      {"PRIVMSG  #a :x", {""}},
      {"PRIVMSG #last", {"#last"}},
      {"PRIVMSGX #a :x\r\n PRIVMSG #b :x\r\n", {}},
      {"PRIVMSG #a :one\ntwo\r\n", {"#a"}},  // a lone LF does not end a line
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(message_targets(c.payload), c.expected) << c.payload;
}

}  // namespace
}  // namespace kivo_core::irc
