/*
 * Measures how fast names are folded under a case mapping, over one 4096-byte text built before
 * the timing starts. One benchmark makes a new folded string each round, for both ascii and
 * rfc1459; the other folds a single buffer in place with the default mapping. Set side by side,
 * they show what the fresh string costs.
 */
#include "casemapping.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// 4 KiB of names as they appear in a busy channel: mixed case, brackets, a few non-ASCII bytes.
std::string name_text() {
  static constexpr const char* words[] = {
      "Nick[away]", "#Kivo-Dev", "\\Backslash\\", "Ünïcödé", "^Caret^",    "&LocalChan",
      "SomeUser",   "#ROOM",     "guest_1234",  "[Bot]",   "Ärger{x}|y", "ZZtop",
  };
  std::string text;
  std::size_t i = 0;
  while (text.size() < 4096) {
    text += words[i++ % std::size(words)];
    text += ' ';
  }
  // The loop stops at or just past 4096 bytes, and the cut makes the size exact. It counts bytes,
  // not letters.
  text.resize(4096);
  return text;
}

void BM_CasemappingFold(benchmark::State& state) {
  const std::string text = name_text();
  // The benchmark argument is the mapping's enum value passed as an integer, so it is cast back
  // here.
  const kivo_core::Casemapping mapping(static_cast<kivo_core::Casemapping::Value>(state.range(0)));
  for (auto _ : state) {
    std::string folded = mapping.fold(text);
    benchmark::DoNotOptimize(folded.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
  state.SetLabel(std::string(mapping.token()));
}
BENCHMARK(BM_CasemappingFold)->Arg(kivo_core::Casemapping::ascii)->Arg(kivo_core::Casemapping::rfc1459);

void BM_CasemappingFoldInPlace(benchmark::State& state) {
  std::string text = name_text();
  const kivo_core::Casemapping mapping;
  for (auto _ : state) {
    // From the second round on this works on text it has already folded, so it mostly measures
    // scanning rather than changing letters.
    mapping.fold_in_place(text);
    benchmark::DoNotOptimize(text.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_CasemappingFoldInPlace);

}  // namespace
