/*
 * Checks three things: whether an ignore entry applies to a nickname in a channel, how an entry is
 * written as JSON, and how the shared list behaves. A table runs the single-entry rule under three
 * case mappings, while the list tests go through set and matches, where set replaces the whole
 * content. Copies of a list refer to the same entries, which lets the thread test write through
 * one copy while it reads through another.
 */
#include "ignore/ignore.hpp"
#include "ignore/ignore_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace kivo_core {
namespace {

struct MatchCase {
  // The nickname and channel in the entry are what the user ignores; nick and channel below are
  // what is looked up. An empty channel means everywhere in the entry, but a private message in
  // the lookup.
  Ignore entry;
  const char* nick;
  const char* channel;
  bool ascii, rfc1459, strict;  // expected answer under each mapping
};

TEST(Ignore, MatchesUnderEachCaseMapping) {
  const MatchCase cases[] = {
      // nickname only: every channel and private messages, A-Z folded under every mapping
      {{"Alice", ""}, "aLICE", "#chan", true, true, true},
      {{"Alice", ""}, "alice", "", true, true, true},
      {{"Alice", ""}, "alicia", "", false, false, false},
      // one channel: that channel in any case, nowhere else, not in private
      {{"bob", "#Kivo"}, "BOB", "#kIVO", true, true, true},
      {{"bob", "#Kivo"}, "bob", "#other", false, false, false},
      {{"bob", "#Kivo"}, "bob", "", false, false, false},
      // the mappings differ in [ ] \ and ^
      {{"nick[a]", ""}, "nick{a}", "", false, true, true},
      {{"back\\slash", ""}, "back|slash", "", false, true, true},
      {{"caret^", ""}, "caret~", "", false, true, false},
      {{"x", "#a[b]"}, "x", "#A{B}", false, true, true},
      // only ASCII letters fold
      {{"\xc3\x89mile", ""}, "\xc3\xa9mile", "", false, false, false},  // É vs é
      // entries are plain names: * is a character
      {{"*", ""}, "*", "", true, true, true},
      {{"*", ""}, "anyone", "", false, false, false},
      {{"a*", ""}, "ab", "", false, false, false},
      {{"nick!user@host", ""}, "nick", "", false, false, false},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.entry.nick + " in '" + c.entry.channel + "' vs " + c.nick + " in '" + c.channel + "'");
    // The same pair is asked under each mapping because the answers can differ: "caret^" equals
    // "caret~" under rfc1459, but not under ascii or rfc1459_strict.
    EXPECT_EQ(c.entry.matches(c.nick, c.channel, Casemapping::ascii), c.ascii);
    EXPECT_EQ(c.entry.matches(c.nick, c.channel, Casemapping::rfc1459), c.rfc1459);
    EXPECT_EQ(c.entry.matches(c.nick, c.channel, Casemapping::rfc1459_strict), c.strict);
  }
}

TEST(Ignore, WritesNickThenChannel) {
  EXPECT_EQ(to_json(Ignore{"Al\"ice", ""}), R"({"nick":"Al\"ice","channel":""})");
  EXPECT_EQ(to_json(Ignore{"bob", "#kivo"}), R"({"nick":"bob","channel":"#kivo"})");
}

TEST(IgnoreList, SetReplacesTheWholeList) {
  IgnoreList list;
  EXPECT_FALSE(list.matches("anyone", "", Casemapping::rfc1459));
  list.set({{"spam", ""}, {"troll", "#kivo"}});
  EXPECT_TRUE(list.matches("SPAM", "#x", Casemapping::rfc1459));
  EXPECT_TRUE(list.matches("troll", "#KIVO", Casemapping::rfc1459));
  EXPECT_FALSE(list.matches("troll", "#x", Casemapping::rfc1459));

  IgnoreList shared = list;  // copies share the list
  shared.set({{"other", ""}});
  EXPECT_FALSE(list.matches("spam", "", Casemapping::rfc1459));
  EXPECT_TRUE(list.matches("other", "", Casemapping::rfc1459));
  list.set({});
  EXPECT_FALSE(shared.matches("other", "", Casemapping::rfc1459));
}

TEST(IgnoreList, ReadersAndWritersOnManyThreads) {
  IgnoreList list;
  list.set({{"a", ""}});
  // The lambda captures a copy that shares its entries with the list read below, and mutable lets
  // it call set on that copy.
  std::thread writer([list]() mutable {
    for (int i = 0; i < 5000; ++i) list.set({{"a", ""}, {"b" + std::to_string(i), ""}});
  });
  int misses = 0;
  // Each list the writer sets contains "a", so a single miss would mean that a reader saw a list
  // in the middle of being replaced.
  for (int i = 0; i < 5000; ++i)
    if (!list.matches("A", "", Casemapping::ascii)) ++misses;
  // A std::thread destroyed while still joinable ends the process, so the join must come before
  // the test returns.
  writer.join();
  EXPECT_EQ(misses, 0);
}

TEST(IgnoreListDeathTest, APoisonedLockEndsTheProcess) {
  IgnoreList list;
  list.poison_for_test();
  // EXPECT_DEATH runs its statement in a child process, so the list here survives, still poisoned,
  // for the second check.
  EXPECT_DEATH((void)list.matches("a", "", Casemapping::rfc1459), "ignore list lock poisoned");
  EXPECT_DEATH(list.set({}), "ignore list lock poisoned");
}

}  // namespace
}  // namespace kivo_core
