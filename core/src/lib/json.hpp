#pragma once
// JSON of the state core's records, for any S with append_json(const S&, std::string&) and any E
// with append_json_fields(const E&, json::ObjectWriter&) (found by argument-dependent lookup).

#include "base/json_writer.hpp"
#include "lib/core.hpp"

#include <string>

namespace kivo_core::lib {

// {"revision":...,"state":...}
template <class S>
void append_json(const Snapshot<S>& snapshot, std::string& out) {
  json::ObjectWriter o(out);
  o.unsigned_integer("revision", snapshot.revision);
  append_json(snapshot.state, o.key("state"));
  o.end();
}

// {"revision":..., then the event's own keys at the same level}
template <class E>
void append_json(const Sequenced<E>& sequenced, std::string& out) {
  json::ObjectWriter o(out);
  o.unsigned_integer("revision", sequenced.revision);
  append_json_fields(sequenced.event, o);
  o.end();
}

}  // namespace kivo_core::lib
