#include "irc/listing.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kivo_core::irc
