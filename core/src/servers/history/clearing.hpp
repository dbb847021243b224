#pragma once
// The answer of clearing stored history.

#include "servers/store/errors.hpp"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace kivo_core::servers {

struct ClearResult {
  std::uint64_t count = 0;  // message rows deleted
  // The largest message id handed out in the profile when the clearing ran: every deleted row
  // is at or below it, every later message above it. None when no message was ever stored.
  std::optional<std::int64_t> through_id;
  friend bool operator==(const ClearResult&, const ClearResult&) = default;
};

class Connection;

// The largest message id handed out so far in the profile (ids are never reused, also after
// deletions); none before the first message.
[[nodiscard]] StoreResult<std::optional<std::int64_t>> last_message_id(Connection& db);

// {"count","throughId"}
void to_json(std::string& out, const ClearResult& r);

std::ostream& operator<<(std::ostream& out, const ClearResult& r);

}  // namespace kivo_core::servers
