#pragma once
// One session event as the journal carries it, with what the recorder learned while storing it.

#include "irc/protocol/event.hpp"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace kivo_core::json {
class ObjectWriter;
}  // namespace kivo_core::json

namespace kivo_core::journal {

struct JournalEvent {
  irc::Event event;
  std::optional<std::int64_t> stored_id;  // the stored message's id; nothing when none was stored
  bool storage_failed = false;
  bool mentioned = false;
  bool monitored = false;
  friend bool operator==(const JournalEvent&, const JournalEvent&) = default;
};

// Writes "event", "storedId", "storageFailed", "mentioned" and "monitored" into an open object;
// a sequenced event puts them after its "revision".
void append_json_fields(const JournalEvent& r, json::ObjectWriter& o);
// The event's own object.
void append_json(const JournalEvent& r, std::string& out);

std::ostream& operator<<(std::ostream& os, const JournalEvent& r);

}  // namespace kivo_core::journal
