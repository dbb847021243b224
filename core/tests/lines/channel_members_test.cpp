// A channel's members keep every member whichever form their table has: through growth into the
// large form and back, through erasures and re-keying with members that meet; a large table that
// lost most of its members gives its spare slots back.
#include "irc/session/channel_members.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>

namespace irc = kivo_core::irc;
using Members = irc::ChannelMembers;

namespace {

// The members against a plain map of what they should hold, walked both ways.
void expect_holds(const Members& members, const std::map<std::string, std::string>& want, const std::string& when) {
  SCOPED_TRACE(when);
  ASSERT_EQ(members.size(), want.size());
  std::map<std::string, std::string> walked;
  for (const auto& [key, nickname] : members) EXPECT_TRUE(walked.emplace(key, nickname).second) << key;
  EXPECT_EQ(walked, want);
  for (const auto& [key, nickname] : want) {
    ASSERT_TRUE(members.contains(key)) << key;
    EXPECT_EQ(members.at(key), nickname);
    EXPECT_EQ(members.find(key)->second, nickname);
  }
  EXPECT_FALSE(members.contains("absent"));
  EXPECT_EQ(members.find("absent"), members.end());
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

TEST(ChannelMembers, KeepEveryMemberAsTheTableGrowsAndShrinks) {
  Members members;
  std::map<std::string, std::string> want;
  const auto add = [&](int i) {
    const std::string nick = "Nick" + std::to_string(i);
    const auto [at, fresh] = members.try_emplace(lower(nick), nick);
    EXPECT_EQ(fresh, want.emplace(lower(nick), nick).second) << nick;
    EXPECT_EQ(at->first, lower(nick));
  };
  for (int i = 0; i + 1 < static_cast<int>(Members::large_from); ++i) add(i);
  add(0);  // already there: no new entry
  EXPECT_FALSE(members.is_large());
  expect_holds(members, want, "just below the large form");
  add(static_cast<int>(Members::large_from));
  EXPECT_TRUE(members.is_large());
  expect_holds(members, want, "the large form");
  for (int i = 0; i < 3000; ++i) add(i);
  members["nick7"] = "NICK7";
  want["nick7"] = "NICK7";
  members.insert_or_assign("nick8", "nICK8");
  want["nick8"] = "nICK8";
  expect_holds(members, want, "grown");

  // Members leave, one at a time, by key and by place: the table gives its spare slots back
  // and takes the small form again well below the size it took the large one at.
  const std::size_t grown_slots = members.bucket_count();
  for (int i = 2999; i >= 10; --i) {
    const std::string key = "nick" + std::to_string(i);
    if (i % 2)
      EXPECT_EQ(members.erase(key), 1u) << key;
    else
      members.erase(members.find(key));
    want.erase(key);
    if (members.is_large()) {
      EXPECT_LE(members.bucket_count(), 4 * members.size() + 32) << members.size();
    }
    if (members.size() + 1 == Members::small_below) {
      EXPECT_FALSE(members.is_large());
    }
  }
  EXPECT_LT(members.bucket_count(), grown_slots / 10);
  EXPECT_EQ(members.erase("nick11"), 0u);
  expect_holds(members, want, "shrunk");

  // Copies and comparisons look at the members, not at the form.
  Members copy = members;
  EXPECT_EQ(copy, members);
  copy.erase("nick1");
  EXPECT_NE(copy, members);
  members.reserve(5000);
  EXPECT_TRUE(members.is_large());
  expect_holds(members, want, "reserved");
  members.clear();
  EXPECT_TRUE(members.empty());
  EXPECT_FALSE(members.is_large());
}

// Re-keying in each form: each member gets its new key, of those that meet one stays and the
// others are reported, and a large table left with far fewer members gives its slots back.
TEST(ChannelMembers, RekeyKeepsOneOfTheMembersThatMeet) {
  for (const int pairs : {5, 60, 300, 2000}) {
    SCOPED_TRACE(pairs);
    Members members;
    for (int i = 0; i < pairs; ++i) {
      for (const std::string& nick : {"AB" + std::to_string(i), "ab" + std::to_string(i), "Solo" + std::to_string(i)})
        members.emplace(nick, nick);  // keyed as spelled: the pairs meet once folded
    }
    const bool was_large = members.is_large();
    std::size_t clashes = 0;
    members.rekey([](const std::string& nickname) { return lower(nickname); },
                  [&](const std::string& key, const std::string& kept) {
                    EXPECT_EQ(key, lower(kept));
                    ++clashes;
                  });
    EXPECT_EQ(clashes, static_cast<std::size_t>(pairs));
    ASSERT_EQ(members.size(), 2u * pairs);
    for (const auto& [key, nickname] : members) EXPECT_EQ(key, lower(nickname));
    for (int i = 0; i < pairs; ++i) {
      const auto& met = members.at("ab" + std::to_string(i));
      EXPECT_TRUE(met == "AB" + std::to_string(i) || met == "ab" + std::to_string(i)) << met;
      EXPECT_EQ(members.at("solo" + std::to_string(i)), "Solo" + std::to_string(i));
    }
    if (was_large && members.is_large()) {
      EXPECT_LE(members.bucket_count(), 4 * members.size() + 32);
    }
  }
}
