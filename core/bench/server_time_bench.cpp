/*
 * Times reading server time strings and writing them from a millisecond count, in two separate
 * benchmarks that vary their input from round to round.
 */
#include "server_time.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <string_view>

namespace {

void BM_ServerTimeParse(benchmark::State& state) {
  static constexpr std::array<std::string_view, 4> texts = {
      "2024-03-17T12:34:56.789Z",
      "1999-12-31T23:59:60Z",
      "2000-02-29T00:00:00.123456Z",
      "2038-01-19T03:14:07.000Z",
  };
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index over the four texts: after 3 comes 0 again.
    auto ms = kivo_core::server_time::parse(texts[i++ & 3]);
    benchmark::DoNotOptimize(ms);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ServerTimeParse);

void BM_ServerTimeFormat(benchmark::State& state) {
  std::int64_t ms = 1'710'678'896'789;
  for (auto _ : state) {
    auto text = kivo_core::server_time::format(ms);
    benchmark::DoNotOptimize(text.data());
    // One millisecond short of a day, so the date and the milliseconds both change: .789 becomes
    // .788.
    ms += 86'399'999;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ServerTimeFormat);

}  // namespace
