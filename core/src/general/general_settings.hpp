#pragma once
// The user's 17 general switches and their JSON form. Field names are the JSON keys.

#include "base/json_reader.hpp"

#include <string>
#include <string_view>

namespace kivo_core {

struct GeneralSettings {
  bool showJoin = true;
  bool showPart = true;
  bool showQuit = true;
  bool showKick = true;
  bool showNickChange = true;
  bool replyVersion = true;
  bool replyTime = true;
  bool replyPing = true;
  bool replySource = true;
  bool keepRunning = false;
  bool notifyDirect = true;
  bool notifyMentions = true;
  bool notifyChannel = false;
  bool notifyContent = false;
  bool notifySound = false;
  bool sendTyping = false;
  bool checkUpdates = false;

  friend bool operator==(const GeneralSettings&, const GeneralSettings&) = default;
};

// One compact object, all 17 keys in declared order.
[[nodiscard]] std::string to_json(const GeneralSettings& settings);

// Reads an object (exact keys, unknown keys skipped, a key given twice refused, absent keys at
// their defaults) or an array of at most 17 booleans taken in declared order.
[[nodiscard]] json::ReadResult<GeneralSettings> read_general_settings(const json::Value& value);
[[nodiscard]] json::ReadResult<GeneralSettings> read_general_settings(std::string_view text);

}  // namespace kivo_core
