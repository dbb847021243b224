#include "irc/protocol/event.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace kivo_core::irc;

// A typical channel line with server time and message id, written into a reused buffer as the
// journal does for every event it hands to the page.
void BM_EventToJson_Message(benchmark::State& state) {
  const Event event = events::Message{
      .sender = "alice",
      .target = "#kivo",
      .text = "has anyone tried the new build? the \"reconnect\" fix looks good to me",
      .time = 1765650000123,
      .msgid = "AB12cd34EF56gh78",
      .replayed = false,
  };
  std::string buffer;
  for (auto _ : state) {
    buffer.clear();
    append_json(event, buffer);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(buffer.size()));
}
BENCHMARK(BM_EventToJson_Message);

}  // namespace
