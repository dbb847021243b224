/*
 * Times the parsing of one short settings object, whose two adjacent raw literals join into a
 * single text, and reports throughput as text length times rounds.
 */
#include "base/json_reader.hpp"

#include <benchmark/benchmark.h>

namespace {

void BM_JsonParse_Settings(benchmark::State& state) {
  const std::string_view text =
      R"({"name":"Libera","host":"irc.example.net","port":6697,"tls":true,"nickname":"kivo",)"
      R"("username":"kivo","realname":"Kivo User","alt":["kivo_","kivo__"]})";
  for (auto _ : state) {
    auto v = kivo_core::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonParse_Settings);

}  // namespace
