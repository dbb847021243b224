/*
 * Tests one entry against a message and writes an entry as JSON. The nickname has to match first;
 * then an empty channel accepts whatever target is given, otherwise both channel names are
 * compared under the same mapping.
 */
#include "ignore/ignore.hpp"

#include "base/json_writer.hpp"

namespace kivo_core {

bool Ignore::matches(std::string_view sender, std::string_view target, Casemapping mapping) const {
  if (!mapping.equal(nick, sender)) return false;
  return channel.empty() || mapping.equal(channel, target);
}

std::string to_json(const Ignore& ignore) {
  std::string out;
  json::ObjectWriter o(out);
  o.string("nick", ignore.nick);
  o.string("channel", ignore.channel);
  o.end();
  return out;
}

}  // namespace kivo_core
