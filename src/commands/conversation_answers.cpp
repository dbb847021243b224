/*
 * Turns stored records and backup results into JSON text, each function returning a string of its
 * own and sharing no state. Lists go through an ArrayWriter, where next() gives the place for one
 * more element and end() follows the last.
 */
#include "commands/conversation_answers.hpp"

#include "base/json_writer.hpp"

namespace kivo_desktop::commands {

namespace json = kivo_core::json;

std::string texts_json(std::span<const std::string> texts) {
  std::string out;
  json::ArrayWriter a(out);
  for (const std::string& text : texts) json::write_string(a.next(), text);
  a.end();
  return out;
}

std::string history_json(std::span<const kivo_core::servers::StoredMessage> messages) {
  std::string out;
  // Only a starting capacity: 10 messages reserve 960 bytes, and longer output still grows the
  // string.
  out.reserve(messages.size() * 96);
  json::ArrayWriter a(out);
  for (const auto& message : messages) to_json(a.next(), message);
  a.end();
  return out;
}

std::string draft_json(const std::optional<std::string>& draft) {
  std::string out;
  // An empty draft is written as an empty string; only an absent one becomes null.
  if (draft) json::write_string(out, *draft);
  else json::write_null(out);
  return out;
}

std::string count_json(std::uint64_t count) {
  std::string out;
  json::write_uint(out, count);
  return out;
}

std::string history_settings_json(const kivo_core::servers::HistorySettings& settings) {
  std::string out;
  to_json(out, settings);
  return out;
}

std::string clear_result_json(const kivo_core::servers::ClearResult& result) {
  std::string out;
  to_json(out, result);
  return out;
}

std::string backups_json(std::span<const kivo_core::backups::BackupFile> files) {
  // This to_json returns the finished text instead of appending to a buffer.
  return kivo_core::backups::to_json(files);
}

std::string delete_result_json(const kivo_core::backups::DeleteResult& result) {
  return kivo_core::backups::to_json(result);
}

}  // namespace kivo_desktop::commands
