// Any bytes as a server's LIST answer and a page's query: the search, its subsequence match and
// formatting removal never crash, return at most the limit, and lower-case to valid UTF-8.
#include "base/utf8.hpp"
#include "channel_list/search.hpp"
#include "input_pieces.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

using namespace kivo_core;
using kivo_fuzz::next_piece;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view query = next_piece(rest);
  const std::string_view chantypes = next_piece(rest);
  std::vector<ChannelEntry> entries;
  while (!rest.empty()) {
    ChannelEntry e;
    e.channel = std::string(next_piece(rest));
    e.topic = std::string(next_piece(rest));
    e.users = static_cast<std::uint32_t>(e.topic.size() * 7 % 13);
    if (channel_list::plain(e.topic).size() > e.topic.size()) std::abort();
    if (!utf8::valid(channel_list::lower(e.topic))) std::abort();
    (void)channel_list::fuzzy(e.channel, query);
    entries.push_back(std::move(e));
  }
  const std::size_t count = entries.size();
  const auto found = channel_list::search(std::move(entries), query, chantypes, 5);
  if (found.size() > 5 || found.size() > count) std::abort();
  return 0;
}
