#pragma once
// The JSON answers of the conversation, history and backup commands: compact, record keys in
// the order of the record's fields.

#include "backups/listing.hpp"
#include "servers/clearing.hpp"
#include "servers/history.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kivo_desktop::commands {

// ["#a","bob"]
[[nodiscard]] std::string texts_json(std::span<const std::string> texts);
// [{"id","sender","text","createdAt"},...]
[[nodiscard]] std::string history_json(std::span<const kivo_core::servers::StoredMessage> messages);
// "text", or null when there is none
[[nodiscard]] std::string draft_json(const std::optional<std::string>& draft);
// a bare non-negative integer
[[nodiscard]] std::string count_json(std::uint64_t count);
// {"enabled","retentionDays","cleanupConfirmed"}
[[nodiscard]] std::string history_settings_json(const kivo_core::servers::HistorySettings& settings);
// {"count","throughId"}
[[nodiscard]] std::string clear_result_json(const kivo_core::servers::ClearResult& result);
// [{"name","kind","bytes"},...]
[[nodiscard]] std::string backups_json(std::span<const kivo_core::backups::BackupFile> files);
// {"deleted":[...],"failed":[...]}
[[nodiscard]] std::string delete_result_json(const kivo_core::backups::DeleteResult& result);

}  // namespace kivo_desktop::commands
