#pragma once
// Records of the stored message history and their JSON forms for the page.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace kivo_core::servers {

// One stored message of a conversation as the page reads it.
struct StoredMessage {
  std::int64_t id = 0;
  std::string sender;
  std::string text;
  std::int64_t created_at = 0;  // Unix seconds
  friend bool operator==(const StoredMessage&, const StoredMessage&) = default;
};

// One stored channel message with its server, as the mention and monitor feeds list it.
struct ChannelMessage {
  std::int64_t id = 0;
  std::int64_t server_id = 0;
  std::string buffer;  // the stored buffer key
  std::string sender;
  std::string text;
  std::int64_t created_at = 0;
  friend bool operator==(const ChannelMessage&, const ChannelMessage&) = default;
};

// Whether new messages are stored, and for how long.
struct HistorySettings {
  bool enabled = true;
  std::optional<std::uint32_t> retention_days;  // none: kept forever
  bool cleanup_confirmed = false;               // the retention is applied only once confirmed
  friend bool operator==(const HistorySettings&, const HistorySettings&) = default;
};

// What became of one appended message.
struct Received {
  enum class Kind : std::uint8_t {
    stored,       // a new row with `id`
    history_off,  // history is switched off; nothing stored
    duplicate,    // the conversation already holds that message id; nothing stored
    expired,      // older than the applied retention allows; nothing stored
  };
  Kind kind = Kind::history_off;
  std::int64_t id = 0;  // stored only

  [[nodiscard]] static Received stored(std::int64_t id) { return {Kind::stored, id}; }
  [[nodiscard]] static Received history_off() { return {Kind::history_off, 0}; }
  [[nodiscard]] static Received duplicate() { return {Kind::duplicate, 0}; }
  [[nodiscard]] static Received expired() { return {Kind::expired, 0}; }
  friend bool operator==(const Received&, const Received&) = default;
};

// {"id","sender","text","createdAt"}
void to_json(std::string& out, const StoredMessage& m);
// {"id","serverId","buffer","sender","text","createdAt"}
void to_json(std::string& out, const ChannelMessage& m);
// {"enabled","retentionDays","cleanupConfirmed"}
void to_json(std::string& out, const HistorySettings& s);

std::ostream& operator<<(std::ostream& out, const StoredMessage& m);
std::ostream& operator<<(std::ostream& out, const HistorySettings& s);
std::ostream& operator<<(std::ostream& out, const Received& r);

}  // namespace kivo_core::servers
