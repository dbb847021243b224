/*
 * Times a channel list of 100000 entries in two ways: searching a finished list and filling an
 * empty one. The entries are made up the same way for each benchmark, and a list is taken through
 * requested, started, one push per entry and finished before it is searched. The searches repeat
 * one query on a constant list, while the filling benchmark starts from a new list each round.
 */
#include "channel_list/channel_list.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using kivo_core::ChannelEntry;
using kivo_core::ChannelList;

constexpr std::size_t entry_count = 100000;

// A LIST answer like a large network's: short names, topics of a few words, some with colour
// and bold codes, some with non-ASCII letters.
std::vector<ChannelEntry> answer() {
  static const std::array<const char*, 24> words = {
      "linux", "help",  "rust",  "chat",   "music",  "games", "berlin",  "dev",
      "ops",   "news",  "art",   "python", "café",   "Über",  "Straße",  "kivo",
      "irc",   "anime", "books", "coffee", "science", "radio", "football", "Ελλάδα"};
  // A fixed seed gives the same entries on each run, so that timings can be compared.
  std::mt19937 rng(42);
  std::uniform_int_distribution<std::size_t> word(0, words.size() - 1);
  std::uniform_int_distribution<std::uint32_t> users(1, 5000);
  std::vector<ChannelEntry> out;
  out.reserve(entry_count);
  for (std::size_t i = 0; i < entry_count; ++i) {
    ChannelEntry e;
    // The index at the end makes every name unique even though there are only 24 words, as in
    // "#linux-12"; every seventh name starts with "##".
    e.channel = std::string(i % 7 == 0 ? "##" : "#") + words[word(rng)] + "-" + std::to_string(i);
    e.users = users(rng);
    // Gives 3 to 10 words: entry 8 has 3 and entry 15 has 10.
    const std::size_t topic_words = 3 + i % 8;
    for (std::size_t w = 0; w < topic_words; ++w) {
      if (w > 0) e.topic += ' ';
      if (i % 5 == 0 && w == 1) e.topic += "\x02";
      // The literal is split because a hex escape takes in all hex digits that follow it; written
      // as one, the 04 would become part of the character code.
      if (i % 9 == 0 && w == 2) e.topic += "\x03" "04,12";
      e.topic += words[word(rng)];
    }
    out.push_back(std::move(e));
  }
  return out;
}

ChannelList filled() {
  ChannelList list;
  list.requested();
  list.started();
  // The strings are moved out of the temporary vector, which lives until the loop ends and is not
  // used again.
  for (ChannelEntry& e : answer()) list.push(std::move(e.channel), e.users, std::move(e.topic));
  list.finished();
  return list;
}

void BM_ChannelListSearch_Short(benchmark::State& state) {
  const ChannelList list = filled();
  // "li" occurs in two of the words, "linux" and "berlin", so it suits many more entries than the
  // longer query below.
  for (auto _ : state) benchmark::DoNotOptimize(list.info("li"));
  state.SetLabel("100000 entries, query \"li\"");
}
BENCHMARK(BM_ChannelListSearch_Short)->Unit(benchmark::kMillisecond);

void BM_ChannelListSearch_Ranked(benchmark::State& state) {
  const ChannelList list = filled();
  for (auto _ : state) benchmark::DoNotOptimize(list.info("linux"));
  state.SetLabel("100000 entries, query \"linux\"");
}
BENCHMARK(BM_ChannelListSearch_Ranked)->Unit(benchmark::kMillisecond);

void BM_ChannelListIngest(benchmark::State& state) {
  const std::vector<ChannelEntry> replies = answer();
  for (auto _ : state) {
    state.PauseTiming();
    ChannelList list;
    // push() is handed the strings by move, so each round needs its own copy of the answer, made
    // while the clock is stopped.
    std::vector<ChannelEntry> copy = replies;
    state.ResumeTiming();
    list.requested();
    list.started();
    for (ChannelEntry& e : copy) list.push(std::move(e.channel), e.users, std::move(e.topic));
    list.finished();
    state.PauseTiming();
    list = ChannelList();  // the old cache is freed outside the timing
    state.ResumeTiming();
  }
  state.SetLabel("100000 LIST replies");
}
BENCHMARK(BM_ChannelListIngest)->Unit(benchmark::kMillisecond);

}  // namespace
