// The stored ignore list: entries kept as entered and compared under the server's case mapping.

#include "servers/store/database.hpp"
#include "store_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kivo_core::servers {
namespace {

// Servers 1 and 2 differ in case mapping, so running the same steps on both shows which results
// depend on it. Server 3 is marked as removed, for the check that it takes no new entries.
class IgnoresTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    add_server(1, "rfc1459");
    add_server(2, "ascii");
    add_server(3, "rfc1459", /*removed=*/true);
  }

  std::vector<Ignore> list(std::int64_t id) {
    auto entries = store().ignores(id);
    EXPECT_TRUE(entries) << entries.error();
    return entries ? *entries : std::vector<Ignore>{};
  }

  bool ignored(std::int64_t id, std::string_view nick, std::string_view channel) {
    auto r = store().is_ignored(id, nick, channel);
    EXPECT_TRUE(r) << r.error();
    // An error reads as "not ignored", which alone would satisfy an EXPECT_FALSE; the check above
    // is what makes the test fail then.
    return r && *r;
  }
};

TEST_F(IgnoresTest, ListedInNickThenChannelOrderIgnoringLetterCase) {
  ASSERT_TRUE(store().add_ignore(1, "carol", ""));
  ASSERT_TRUE(store().add_ignore(1, "Bob", "#b"));
  ASSERT_TRUE(store().add_ignore(1, "alice", ""));
  ASSERT_TRUE(store().add_ignore(1, "Bob", "#A"));
  // Plain byte order would put "Bob" before "alice". Entries with the same nickname follow by
  // channel, and the spelling stays as entered.
  EXPECT_EQ(list(1), (std::vector<Ignore>{{"alice", ""}, {"Bob", "#A"}, {"Bob", "#b"}, {"carol", ""}}));
  // An unknown server has an empty list; asking for it is not an error.
  EXPECT_TRUE(list(42).empty());
}

TEST_F(IgnoresTest, DuplicatesAreJudgedByTheServersCaseMapping) {
  ASSERT_TRUE(store().add_ignore(1, "Bob", ""));
  EXPECT_EQ(store().add_ignore(1, "bob", "").error(), StoreError::invalid("That nickname is already ignored."));
  ASSERT_TRUE(store().add_ignore(1, "bob", "#lobby"));  // one channel is another entry
  EXPECT_EQ(store().add_ignore(1, "BOB", "#LOBBY").error(), StoreError::invalid("That nickname is already ignored."));

  // RFC 1459 treats [ ] and { } as the same letters in two cases, ASCII does not. On server 1
  // "{x}" therefore repeats "[x]" and is refused; on server 2 it becomes a second entry.
  for (const std::int64_t id : {std::int64_t{1}, std::int64_t{2}}) {
    ASSERT_TRUE(store().add_ignore(id, "[x]", ""));
    const bool folds_together = id == 1;
    auto second = store().add_ignore(id, "{x}", "");
    EXPECT_EQ(!second, folds_together) << id;
    // Has two differences from "[x]", brackets and letter case, but only letter case from "{x}",
    // so the mapping decides which entry goes.
    auto removed = store().remove_ignore(id, "{X}", "");
    ASSERT_TRUE(removed) << removed.error();
    // rfc1459 removed the stored [x]; ascii removed {x} and kept [x].
    const auto entries = list(id);
    const bool kept_brackets =
        std::find(entries.begin(), entries.end(), Ignore{"[x]", ""}) != entries.end();
    EXPECT_EQ(kept_brackets, !folds_together) << id;
  }
}

TEST_F(IgnoresTest, RemovingFindsTheStoredSpelling) {
  ASSERT_TRUE(store().add_ignore(1, "Bob", ""));
  ASSERT_TRUE(store().add_ignore(1, "Bob", "#lobby"));
  // An empty channel names the server-wide entry only; the one for #lobby must survive.
  ASSERT_TRUE(store().remove_ignore(1, "BOB", ""));
  EXPECT_EQ(list(1), (std::vector<Ignore>{{"Bob", "#lobby"}}));
  EXPECT_EQ(store().remove_ignore(1, "bob", "").error(), StoreError::invalid("That nickname is not ignored."));
  EXPECT_EQ(store().remove_ignore(42, "bob", "").error(), StoreError::invalid("That nickname is not ignored."));
  // Removal does not judge its input: what could never have been added is simply not found.
  EXPECT_EQ(store().remove_ignore(1, "", "x y").error(), StoreError::invalid("That nickname is not ignored."));
}

TEST_F(IgnoresTest, InputRulesComeBeforeTheServerCheck) {
  // Rows with several faults fix the order of the checks: nickname, then channel, then server.
  // Server 99 with "#bob" and "nochannel" gets the nickname sentence, and only valid input reaches
  // "Server not found.", which a removed server gets as well.
  const struct {
    std::int64_t server;
    std::string_view nick;
    std::string_view channel;
    std::string_view sentence;
  } cases[] = {
      {1, "", "", "Enter one nickname to ignore."},
      {1, "#bob", "", "Enter one nickname to ignore."},
      {1, "&bob", "", "Enter one nickname to ignore."},
      {1, ":bob", "", "Enter one nickname to ignore."},
      {1, "b ob", "", "Enter one nickname to ignore."},
      {1, "b,ob", "", "Enter one nickname to ignore."},
      {1, "b\tob", "", "Enter one nickname to ignore."},
      {1, "b\x7F" "ob", "#x", "Enter one nickname to ignore."},
      {99, "#bob", "nochannel", "Enter one nickname to ignore."},
      {1, "bob", "lobby", "Enter a valid channel."},
      {1, "bob", "#a,#b", "Enter a valid channel."},
      {1, "bob", "#a b", "Enter a valid channel."},
      {99, "bob", "lobby", "Enter a valid channel."},
      {99, "bob", "#lobby", "Server not found."},
      {3, "bob", "", "Server not found."},
  };
  for (const auto& c : cases) {
    auto r = store().add_ignore(c.server, c.nick, c.channel);
    ASSERT_FALSE(r) << c.nick << " " << c.channel;
    EXPECT_EQ(r.error(), StoreError::invalid(std::string(c.sentence))) << c.nick << " " << c.channel;
  }
  // No other rule: an "@", a "!" or a non-breaking space are accepted, and "&" opens a channel.
  ASSERT_TRUE(store().add_ignore(1, "b@o!b\u00A0", "&local"));
}

TEST_F(IgnoresTest, MatchingOnChannelsAndTheWholeServer) {
  // An entry without a channel covers the whole server, whatever channel is asked about, "*" and
  // the empty one included.
  ASSERT_TRUE(store().add_ignore(1, "Bob", ""));
  EXPECT_TRUE(ignored(1, "bob", "#any"));
  EXPECT_TRUE(ignored(1, "BOB", "*"));
  EXPECT_TRUE(ignored(1, "bob", ""));
  // The whole nickname must match; a common beginning is not enough.
  EXPECT_FALSE(ignored(1, "bobby", "#any"));

  for (const std::int64_t id : {std::int64_t{1}, std::int64_t{2}}) {
    ASSERT_TRUE(store().add_ignore(id, "Carol", "#lobby"));
    EXPECT_TRUE(ignored(id, "carol", "#LOBBY")) << id;
    EXPECT_FALSE(ignored(id, "carol", "#other")) << id;
    // An entry for one channel does not apply where no channel is given.
    EXPECT_FALSE(ignored(id, "carol", "")) << id;
  }
  // Both names hold characters that only RFC 1459 folds: ^ with ~, and [ ] with { }. Server 1
  // matches "DAN~" in "#A{B}", while server 2 matches only when nothing but letter case differs.
  ASSERT_TRUE(store().add_ignore(1, "dan^", "#a[b]"));
  ASSERT_TRUE(store().add_ignore(2, "dan^", "#a[b]"));
  EXPECT_TRUE(ignored(1, "DAN~", "#A{B}"));
  EXPECT_FALSE(ignored(2, "DAN~", "#A{B}"));
  EXPECT_TRUE(ignored(2, "DAN^", "#A[B]"));
}

}  // namespace
}  // namespace kivo_core::servers
