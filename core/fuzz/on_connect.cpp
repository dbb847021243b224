// Any bytes as one saved on-connect entry: no crash, no sanitizer report, and every refusal is
// one of the known sentences.
#include "on_connect.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace kivo_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view entry(reinterpret_cast<const char*>(data), size);
  auto action = on_connect::parse(entry);
  if (action) {
    if (const auto* delay = std::get_if<on_connect::Delay>(&*action)) {
      if (delay->duration.count() < 1 || delay->duration.count() > 60) std::abort();
    }
    return 0;
  }
  const TextError error = action.error();  // error() answers a copy
  const std::string_view text = error.display();
  const bool known = text == "Start each command with /." || text == "/delay takes 1 to 60 seconds." ||
                     (text.size() > 1 && text.front() == '/' &&
                      (text.ends_with(" cannot run on connect.") || text.ends_with(" needs a target and a message.") ||
                       text.ends_with(" needs a line to send.")));
  if (!known) std::abort();
  return 0;
}
