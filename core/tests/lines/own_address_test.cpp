// The address the server puts in front of the user's own lines, as received lines show it: the
// own live lines' prefix, CHGHOST, the displayed host, and WHO and WHOIS replies about the own
// nickname; never another person's lines or replayed ones.
#include "testing/line_fixture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using kivo_core::irc::LineValues;
using kivo_core::irc::relay_prefix_bytes;

namespace {

std::string shown(const kivo_core::irc::OwnAddress& a) {
  return a.user.value_or("?") + "@" + a.host.value_or("?");
}

TEST(OwnAddress, LearntFromWhatTheServerShowsOfTheOwnNickname) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string expected;  // user@host, "?" for what is still unknown
  };
  const std::vector<Case> cases = {
      {"nothing seen yet", {}, "?@?"},
      {"the own JOIN echo", {":me!~me@host.example JOIN #c"}, "~me@host.example"},
      {"the own prefix in another letter case", {":ME!~me@host.example PRIVMSG #c :hi"}, "~me@host.example"},
      {"someone else's lines", {":you!~you@elsewhere.example JOIN #c", ":you!u@h PRIVMSG #c :me: hi"}, "?@?"},
      {"a prefix without an address", {":me JOIN #c"}, "?@?"},
      {"CHGHOST of the own nickname",
       {":me!~me@host.example JOIN #c", ":me!~me@host.example CHGHOST ident a.much.longer.cloak.example"},
       "ident@a.much.longer.cloak.example"},
      {"CHGHOST of someone else", {":me!~me@h JOIN #c", ":you!u@x CHGHOST n new.example"}, "~me@h"},
      {"the displayed host", {":me!~me@h JOIN #c", ":irc.test 396 me cloaked.example :is now your displayed host"},
       "~me@cloaked.example"},
      {"the displayed host with a user name", {":irc.test 396 me id@cloaked.example :is now your displayed host"},
       "id@cloaked.example"},
      {"a WHO reply about the own nickname", {":irc.test 352 me #c ~me who.example irc.test Me H :0 Me"},
       "~me@who.example"},
      {"a WHO reply about someone else", {":irc.test 352 me #c ~you x.example irc.test you H :0 You"}, "?@?"},
      {"a WHOIS reply about the own nickname", {":irc.test 311 me me ~me whois.example * :Me"}, "~me@whois.example"},
      {"a WHOIS reply about someone else", {":irc.test 311 me you ~you x.example * :You"}, "?@?"},
      {"after an own nickname change, the new nickname's lines",
       {":me!~me@h NICK :me2", ":me2!~me@later.example JOIN #d"}, "~me@later.example"},
  };
  for (const auto& c : cases) {
    kivo_testing::LineFixture f;
    for (const auto& line : c.lines) (void)f.feed(line);
    EXPECT_EQ(shown(f.state().own_address), c.expected) << c.name;
  }
}

TEST(OwnAddress, ReplayedLinesDoNotCount) {
  // A line of the own nickname from before the welcome (a bouncer's playback) shows where the
  // user was once; the live line after it counts.
  kivo_testing::LineFixture f;
  f.state().acknowledged = {"server-time"};
  f.state().welcome_time = 1'700'000'000'000;
  (void)f.feed("@time=2020-01-01T00:00:00.000Z :me!~me@old.example PRIVMSG #c :long ago");
  EXPECT_EQ(shown(f.state().own_address), "?@?");
  (void)f.feed(":me!~me@now.example PRIVMSG #c :now");
  EXPECT_EQ(shown(f.state().own_address), "~me@now.example");
}

TEST(OwnAddress, PrefixBytesCountWhatIsUnknownAtItsMost) {
  kivo_core::irc::OwnAddress a;
  a.registered_user = 4;  // "mira": the user name counts as "~" and ten bytes
  EXPECT_EQ(relay_prefix_bytes(a, "mira"), 1 + 4 + 1 + 11 + 1 + kivo_core::irc::host_bound + 1);
  a.host = "h.example";  // seen on a prefix only: it may be a bouncer's from long ago
  EXPECT_EQ(relay_prefix_bytes(a, "mira"), 1 + 4 + 1 + 11 + 1 + kivo_core::irc::host_bound + 1);
  a.host_reported = true;
  EXPECT_EQ(relay_prefix_bytes(a, "mira"), 1 + 4 + 1 + 11 + 1 + 9 + 1);
  a.registered_user = 20;  // a longer one counts whole, with its "~"
  EXPECT_EQ(relay_prefix_bytes(a, "mira"), 1 + 4 + 1 + 21 + 1 + 9 + 1);
  a.user = "~m";
  EXPECT_EQ(relay_prefix_bytes(a, "mirax"), 1 + 5 + 1 + 21 + 1 + 9 + 1);
  a.user_reported = true;
  EXPECT_EQ(relay_prefix_bytes(a, "mirax"), std::string(":mirax!~m@h.example ").size());
  a.host = std::string(100, 'h');  // longer than an unknown one: it counts whole
  a.host_reported = false;
  EXPECT_EQ(relay_prefix_bytes(a, "mirax"), 1 + 5 + 1 + 2 + 1 + 100 + 1);
}

}  // namespace
