// Any bytes through the strict JSON reader and a typed record reader: no crash, no sanitizer
// report, and every failure is a sentence.
#include "base/json_reader.hpp"
#include "irc/protocol/records.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

using namespace kivo_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = json::parse(text);
  // A refused text ends the run here, since the record readers below need a parsed value.
  if (!value) {
    if (value.error().text.empty()) std::abort();
    return 0;
  }
  std::string name;
  std::optional<std::uint16_t> port;
  bool flag = false;
  // Each reader stores into a local above through its reference capture, so those locals must
  // outlive the read_record call.
  const json::Field fields[] = {
      {"name", [&](const json::Value& v) -> json::ReadResult<void> { name = KIVO_TRY(json::read_string(v)); return {}; }},
      {"port",
       [&](const json::Value& v) -> json::ReadResult<void> {
         port = KIVO_TRY(json::read_optional<std::uint16_t>(v, json::read_u16));
         return {};
       },
       true},
      {"flag", [&](const json::Value& v) -> json::ReadResult<void> { flag = KIVO_TRY(json::read_bool(v)); return {}; }},
  };
  // Failure is an ordinary result for arbitrary input; only a failure with an empty text aborts.
  auto r = json::read_record(*value, "Fuzz", fields);
  if (!r && r.error().text.empty()) std::abort();
  // Runs whether or not the record above was accepted, so one parsed value such as {"flag":1}
  // passes through all three record readers.
  auto settings = irc::read_network_settings(*value);
  if (!settings && settings.error().text.empty()) std::abort();
  auto typing = irc::read_typing(*value);
  if (!typing && typing.error().text.empty()) std::abort();
  return 0;
}
