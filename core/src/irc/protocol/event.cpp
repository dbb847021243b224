/*
 * Reads an event's type tag, builds local message events and prints events to a stream. Printing
 * reuses the JSON form and then adds the channel lists that JSON leaves out, so events that differ
 * only there still print differently.
 */
#include "irc/protocol/event.hpp"

#include <ostream>

namespace kivo_core::irc {

std::string_view type_tag(const Event& event) {
  // The tag is a static constant, so the returned view outlives the event.
  return std::visit([](const auto& kind) { return std::decay_t<decltype(kind)>::tag; }, event.kind);
}

Event system_line(std::string target, std::string line) {
  return events::Message{
      .sender = "*",
      .target = std::move(target),
      .text = std::move(line),
      .time = std::nullopt,
      .msgid = std::nullopt,
      .replayed = false,
  };
}

namespace {

void print_channels(std::ostream& os, const std::vector<std::string>& channels) {
  os << " listed_channels=[";
  for (std::size_t i = 0; i < channels.size(); ++i) os << (i ? ", " : "") << channels[i];
  os << ']';
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Event& event) {
  std::string out;
  append_json(event, out);
  os << out;
  if (const auto* quit = event.get_if<events::MemberQuit>()) print_channels(os, quit->listed_channels);
  if (const auto* renamed = event.get_if<events::MemberRenamed>()) print_channels(os, renamed->listed_channels);
  return os;
}

}  // namespace kivo_core::irc
