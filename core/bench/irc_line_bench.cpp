/*
 * Measures the reading of IRC lines, first the parser alone and then framing and parsing together.
 * The parser gets single lines without their line ends, once plain and once with message tags. The
 * combined benchmark joins the tagged lines into one buffer and takes them off its front until
 * nothing is left, as a connection would with received bytes.
 */
#include "irc/protocol/line_reader.hpp"
#include "irc/protocol/message.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using kivo_core::irc::Message;

// Hosts come in several shapes on purpose: a cloak with a slash, an IPv4 address and an IPv6
// address, whose colons must not be taken for the start of the text.
const std::vector<std::string> kPlain = {
    ":alice!alice@user/alice PRIVMSG #kivo :has anyone tried the new release yet?",
    ":bob!~bob@203.0.113.7 PRIVMSG #kivo :yes, works fine here",
    ":carol!carol@gateway/web/irc PRIVMSG kivo :hi, are you around for a quick question about TLS pins?",
    ":dave!dave@2001:db8::1 PRIVMSG #linux :ok",
};

// The same four messages as above with four tags in front of each, so the difference between the
// two benchmarks is the price of the tags.
const std::vector<std::string> kTagged = {
    "@time=2024-05-01T12:34:56.789Z;msgid=Qw5tTgKcJmXEnGq2;account=alice;batch=hist1 "
    ":alice!alice@user/alice PRIVMSG #kivo :has anyone tried the new release yet?",
    "@time=2024-05-01T12:35:01.002Z;msgid=Zs8zQjX1hW0bKvP4;account=bob;batch=hist1 "
    ":bob!~bob@203.0.113.7 PRIVMSG #kivo :yes, works fine here",
    "@time=2024-05-01T12:35:09.120Z;msgid=Kp3vN7mZtR2yLcD9;account=carol;batch=hist2 "
    ":carol!carol@gateway/web/irc PRIVMSG kivo :hi, are you around for a quick question about TLS pins?",
    "@time=2024-05-01T12:36:00.000Z;msgid=Ab1cD2eF3gH4iJ5k;account=dave;batch=hist2 "
    ":dave!dave@2001:db8::1 PRIVMSG #linux :ok",
};

void parse_lines(benchmark::State& state, const std::vector<std::string>& lines) {
  std::size_t i = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Goes round the lines in turn, so with four of them the fifth iteration is back at the first.
    // Varying the line keeps the result from resting on a single shape.
    const std::string& line = lines[i++ % lines.size()];
    auto m = Message::parse(std::string_view(line));
    benchmark::DoNotOptimize(m);
    // Added up line by line because the lengths differ; multiplying one length by the iterations
    // would be wrong.
    bytes += line.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_ParseLine_Plain(benchmark::State& state) { parse_lines(state, kPlain); }
BENCHMARK(BM_ParseLine_Plain);

void BM_ParseLine_Tagged(benchmark::State& state) { parse_lines(state, kTagged); }
BENCHMARK(BM_ParseLine_Tagged);

// Framing, line checks, UTF-8 and parsing together, as read_message does them on a read buffer
// of typical tagged lines.
void BM_FrameAndParse_Tagged(benchmark::State& state) {
  std::string wire;
  // The line ends are put back here because framing looks for them. The buffer holds whole lines
  // only, so every round can use it up completely.
  for (const auto& l : kTagged) wire += l + "\r\n";
  kivo_core::irc::LineReaderState reader;
  std::size_t lines = 0;
  for (auto _ : state) {
    std::string_view rest = wire;
    while (!rest.empty()) {
      std::size_t consumed = 0;
      auto outcome = kivo_core::irc::take_line(rest, reader, consumed);
      benchmark::DoNotOptimize(outcome);
      // take_line reports through `consumed` how many bytes it used, and the loop ends only
      // because each call moves the view forward by that much. `rest` is just a view, so `wire`
      // stays intact for the next round.
      rest.remove_prefix(consumed);
      ++lines;
    }
  }
  // Counts lines, not rounds: one pass over the buffer adds four, which makes the rate comparable
  // with the parser's own.
  state.SetItemsProcessed(static_cast<std::int64_t>(lines));
}
BENCHMARK(BM_FrameAndParse_Tagged);

}  // namespace
