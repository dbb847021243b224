// Any bytes through the IRC message parser and the line framing: no crash, no sanitizer report,
// the line limit holds, and every parsed message survives copying, rewriting and printing.
#include "irc/protocol/line_reader.hpp"
#include "irc/protocol/message.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace kivo_core::irc;

namespace {

void check(const Message& m) {
  Message copy = m;
  if (!(copy == m)) std::abort();
  Message moved = std::move(copy);
  if (!(moved == m)) std::abort();
  (void)m.debug_string();
  (void)m.known();
  if (auto b = m.batch()) {
    if (b->sign != '+' && b->sign != '-') std::abort();
  }
  for (const auto& t : m.tags())
    if (t.key.empty()) std::abort();
  if (m.command().empty()) std::abort();
  if (!m.params().empty()) {
    moved.set_param(0, m.param(m.params().size() - 1));
    moved.set_command("PRIVMSG");
    if (moved.param(0) != m.param(m.params().size() - 1)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // The parser on the input as one line.
  if (auto m = Message::parse(bytes)) check(*m);

  // The framing on the input as a stream, fed in pieces whose sizes come from the first byte.
  LineReaderState state;
  const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 64;
  for (std::size_t at = 0; at < size;) {
    std::string_view chunk = bytes.substr(at, piece);
    at += chunk.size();
    while (!chunk.empty()) {
      std::size_t consumed = 0;
      auto outcome = take_line(chunk, state, consumed);
      if (consumed > chunk.size()) std::abort();
      if (state.line_buffer.size() > max_line_bytes) std::abort();
      chunk.remove_prefix(consumed);
      if (!outcome) {
        if (!chunk.empty()) std::abort();  // nothing answered means every byte was taken
        break;
      }
      if (*outcome) {
        check(**outcome);
      } else if (outcome->error() != LineError::InvalidFrame) {
        std::abort();
      } else {
        return 0;  // the session would end here
      }
    }
  }
  return 0;
}
