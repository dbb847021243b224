/*
 * Writes servers as JSON, one object each or an array of them. The append_json overload for one
 * server does the work for the string, array and stream forms, and adds to the end of the given
 * string without clearing it.
 */
#include "servers/records/server.hpp"

#include "base/json_writer.hpp"

#include <ostream>

namespace kivo_core::servers {

void append_json(const Server& s, std::string& out) {
  json::ObjectWriter o(out);
  o.integer("id", s.id);
  o.string("name", s.name);
  o.string("host", s.host);
  o.unsigned_integer("port", s.port);
  o.string("nickname", s.nickname);
  o.boolean("tls", s.tls);
  o.boolean("autoconnect", s.autoconnect);
  o.optional_string("clientCertPath", s.client_cert_path);
  o.optional_string("clientKeyPath", s.client_key_path);
  o.string("casemapping", s.casemapping.token());
  // The nested document is written straight into the same output, as the value of the key just
  // opened.
  append_json(s.details, o.key("details"));
  // A top-level server gets an explicit null here, so readers find the key in both kinds of entry.
  if (s.parent_id) o.integer("parentId", *s.parent_id);
  else json::write_null(o.key("parentId"));
  o.optional_string("netid", s.netid);
  o.end();
}

std::string to_json(const Server& server) {
  std::string out;
  append_json(server, out);
  return out;
}

std::string to_json(std::span<const Server> servers) {
  std::string out;
  json::ArrayWriter a(out);
  for (const Server& s : servers) append_json(s, a.next());
  a.end();
  return out;
}

std::ostream& operator<<(std::ostream& os, const Server& server) { return os << to_json(server); }

}  // namespace kivo_core::servers
