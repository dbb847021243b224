#pragma once
// Storing one server's received lines in bursts: many appends in one transaction, with what each
// append consults (history settings, case mapping, closed conversations, display names, server
// name, mention, monitor and ignore rules) read once and kept while nothing else writes to the
// profile. Each append answers exactly what ServerStore::append_received answers for the same
// line; the rule tests answer what is_mention, is_monitored and is_ignored answer.
//
// A burst: begin(), any number of appends and tests (and end_transaction() before a store call
// that opens a transaction of its own), then commit(). Every call needs the store's lock held by
// the caller, one hold for the whole burst. An append is durable only once commit() succeeded;
// lost() tells which of the burst's appends a failed transaction took with it.

#include "casemapping.hpp"
#include "ignore/ignore.hpp"
#include "servers/store/errors.hpp"
#include "servers/history/history.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_core::mentions {
class MentionMatcher;
struct MonitorRules;
}  // namespace kivo_core::mentions

namespace kivo_core::servers {

class ServerStore;

class Recording {
 public:
  explicit Recording(std::int64_t server_id);
  ~Recording();
  Recording(Recording&&) noexcept;
  Recording& operator=(Recording&&) noexcept;
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  // Starts a burst: forgets what was read when anything else wrote to the profile since the last
  // burst. The first write opens the burst's transaction (when one cannot be begun, each append
  // commits by itself).
  void begin(ServerStore& store);

  [[nodiscard]] StoreResult<Received> append(ServerStore& store, std::string_view buffer, std::string_view sender,
                                             std::string_view text, std::optional<std::int64_t> time_ms,
                                             std::optional<std::string_view> msgid);
  [[nodiscard]] StoreResult<bool> has_buffer(ServerStore& store, std::string_view buffer);
  [[nodiscard]] StoreResult<bool> is_mention(ServerStore& store, std::string_view buffer, std::string_view sender,
                                             std::string_view nickname, std::string_view text);
  [[nodiscard]] StoreResult<bool> is_monitored(ServerStore& store, std::string_view buffer);
  [[nodiscard]] StoreResult<bool> is_ignored(ServerStore& store, std::string_view nick, std::string_view channel);
  // A redaction made inside the burst's transaction; one that changed a row gets a ticket as a
  // stored append does (see lost()).
  [[nodiscard]] StoreResult<std::optional<std::int64_t>> redact(ServerStore& store, std::string_view msgid);

  // Commits what the burst wrote so far, so that a store call with a transaction of its own can
  // run; everything read is read again afterwards. The next append opens a new transaction.
  void end_transaction(ServerStore& store);

  // Ends the burst: commits, and remembers the profile's write count for the next begin().
  void commit(ServerStore& store);

  // Every write of the burst gets a ticket, counted from 0 in the order of the calls that
  // answered success. Takes the tickets whose writes were undone since the last call (a
  // transaction that failed to commit or that SQLite rolled back on an error).
  [[nodiscard]] std::vector<std::size_t> lost();
  // How many tickets were given so far: the last write's ticket is one less.
  [[nodiscard]] std::size_t tickets() const { return next_ticket_; }

 private:
  struct Cache;

  Cache* cache(ServerStore& store);
  void ensure_transaction(ServerStore& store);
  void check_transaction(ServerStore& store);
  void finish_transaction(ServerStore& store);
  std::size_t ticket();

  std::int64_t server_id_;
  std::unique_ptr<Cache> cache_;
  bool in_transaction_ = false;
  std::optional<StoreResult<void>> pruned_;  // the burst's retention prune, once run
  std::vector<std::size_t> pending_;         // tickets of the open transaction
  std::vector<std::size_t> lost_;
  std::size_t next_ticket_ = 0;
  // The profile's write count and data version when the last burst ended.
  std::optional<std::pair<std::int64_t, std::int64_t>> left_at_;
};

}  // namespace kivo_core::servers
