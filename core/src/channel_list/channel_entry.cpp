/*
 * Serializes channel list data as compact JSON. Both overloads of to_json build a fresh string,
 * and the snapshot reuses the single-entry writer for each element of its array. Keys come out in
 * the order of the calls, so reordering these lines changes the output.
 */
#include "channel_list/channel_entry.hpp"

#include "base/json_writer.hpp"

namespace kivo_core {

namespace {
void write_entry(std::string& out, const ChannelEntry& entry) {
  json::ObjectWriter o(out);
  o.string("channel", entry.channel);
  o.unsigned_integer("users", entry.users);
  o.string("topic", entry.topic);
  o.end();
}
}  // namespace

std::string_view to_string(ChannelListStatus status) {
  switch (status) {
    case ChannelListStatus::idle: return "idle";
    case ChannelListStatus::requested: return "requested";
    case ChannelListStatus::receiving: return "receiving";
    case ChannelListStatus::updated: return "updated";
  }
  // Reached only by a value outside the enumeration.
  return "idle";
}

std::string to_json(const ChannelEntry& entry) {
  std::string out;
  write_entry(out, entry);
  return out;
}

std::string to_json(const ChannelListInfo& info) {
  std::string out;
  json::ObjectWriter o(out);
  o.string("status", to_string(info.status));
  o.unsigned_integer("total", info.total);
  o.boolean("supportsList", info.supportsList);
  o.boolean("connected", info.connected);
  o.boolean("stalled", info.stalled);
  // The key is written either way, so readers find null rather than a missing field.
  if (info.updatedSecondsAgo) o.unsigned_integer("updatedSecondsAgo", *info.updatedSecondsAgo);
  else json::write_null(o.key("updatedSecondsAgo"));
  // The array writes into the same buffer as the object, so it must be closed before the object
  // is.
  json::ArrayWriter entries(o.key("entries"));
  for (const ChannelEntry& entry : info.entries) write_entry(entries.next(), entry);
  entries.end();
  o.end();
  return out;
}

}  // namespace kivo_core
