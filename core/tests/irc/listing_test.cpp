#include "irc/session/listing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace kivo_core::irc {
namespace {

Member m(std::string nickname) { return Member{std::move(nickname), "", "", "", false, false, ""}; }

TEST(Listing, JoinedNamesOfThePendingListsThatHoldTheNicknameSorted) {
  const std::map<std::string, std::vector<Member>> pending = {
      {"#b{}", {m("x"), m("Bob[")}},
      {"#a", {m("BOB{")}},
      {"#c", {m("alice")}},
      {"#orphan", {m("bob{")}},  // no joined entry: nothing to show
  };
  const std::unordered_map<std::string, std::string> joined = {
      {"#b{}", "#B[]"}, {"#a", "#A"}, {"#c", "#c"}};
  EXPECT_EQ(listing(pending, joined, Casemapping::rfc1459, "bob["), (std::vector<std::string>{"#A", "#B[]"}));
  EXPECT_EQ(listing(pending, joined, Casemapping::ascii, "bob["), (std::vector<std::string>{"#B[]"}));
  EXPECT_TRUE(listing(pending, joined, Casemapping::rfc1459, "nobody").empty());
  EXPECT_TRUE(listing(std::map<std::string, std::vector<Member>>{}, joined, Casemapping::rfc1459, "x").empty());
}

// A server may keep a thousand names replies open, each listing the same nickname under a long
// channel name: the event keeps the first names in order up to a bounded size, not all of them.
TEST(Listing, ManyOpenListsGiveABoundedPrefix) {
  std::map<std::string, std::vector<Member>> pending;
  std::unordered_map<std::string, std::string> joined;
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "#" + std::to_string(1000 + i) + std::string(495, 'c');
    pending[name] = {m("bob")};
    joined[name] = name;
  }
  const auto names = listing(pending, joined, Casemapping::ascii, "BOB");
  std::size_t bytes = 0;
  for (const auto& n : names) bytes += n.size();
  EXPECT_LE(bytes, max_listed_channel_bytes);
  EXPECT_GT(bytes + 500, max_listed_channel_bytes);  // as many as fit
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "#1000" + std::string(495, 'c'));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

}  // namespace
}  // namespace kivo_core::irc
