/*
 * Writes a journal event as JSON: append_json opens and closes the object around the shared field
 * writer, and the stream operator prints that same text.
 */
#include "journal/journal_event.hpp"

#include "base/json_writer.hpp"

#include <ostream>

namespace kivo_core::journal {

void append_json_fields(const JournalEvent& r, json::ObjectWriter& o) {
  irc::append_json(r.event, o.key("event"));
  // A missing id is written as null, so readers find the key either way.
  if (r.stored_id) o.integer("storedId", *r.stored_id);
  else json::write_null(o.key("storedId"));
  o.boolean("storageFailed", r.storage_failed);
  o.boolean("mentioned", r.mentioned);
  o.boolean("monitored", r.monitored);
}

void append_json(const JournalEvent& r, std::string& out) {
  json::ObjectWriter o(out);
  append_json_fields(r, o);
  o.end();
}

std::ostream& operator<<(std::ostream& os, const JournalEvent& r) {
  std::string out;
  append_json(r, out);
  return os << out;
}

}  // namespace kivo_core::journal
