/*
 * Exercises an index from case-folded names to the positions at which they were added, walked with
 * find and then next until none.
 */
#include "journal/folded_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo_core::journal {
namespace {

std::vector<std::size_t> all(const FoldedIndex& index, std::string_view name) {
  std::vector<std::size_t> out;
  for (auto i = index.find(name); i != FoldedIndex::none; i = index.next(i)) out.push_back(i);
  return out;
}

TEST(FoldedIndex, FindsEveryPositionOfAFoldedNameInOrderAcrossGrowth) {
  std::vector<std::string> names;
  for (int i = 0; i < 1000; ++i) names.push_back("Nick[" + std::to_string(i % 300) + "]");
  FoldedIndex index(Casemapping::rfc1459, 4);  // far too small: it grows
  for (const auto& n : names) index.add(n);
  // Names repeat every 300 positions: 7 recurs up to 907, while 299 would next need 1199, past the
  // last position, 999.
  EXPECT_EQ(all(index, "nick{7}"), (std::vector<std::size_t>{7, 307, 607, 907}));
  EXPECT_EQ(all(index, "NICK[299]"), (std::vector<std::size_t>{299, 599, 899}));
  EXPECT_EQ(index.find("nick[300]"), FoldedIndex::none);
  EXPECT_EQ(index.find(""), FoldedIndex::none);

  FoldedIndex ascii(Casemapping::ascii, 0);
  for (const auto& n : names) ascii.add(n);
  // Only rfc1459 folds brackets and braces together.
  EXPECT_EQ(ascii.find("nick{7}"), FoldedIndex::none);
  EXPECT_EQ(all(ascii, "nick[7]").size(), 4u);
}

}  // namespace
}  // namespace kivo_core::journal
