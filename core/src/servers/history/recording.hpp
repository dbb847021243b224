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
#include <utility>
#include <vector>

namespace kivo_core::mentions {
class MentionMatcher;
struct MonitorRules;
}  // namespace kivo_core::mentions

namespace kivo_core::servers {

class ServerStore;
class Statement;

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
  // Answers what append() would, except that a line to be stored is only queued (nothing is
  // answered): its row is written later, with the other queued lines by one statement, in the
  // order they were queued and before any other row this recording writes or looks for. The
  // queued lines are written at the latest by flush(), and by every call here that writes or
  // reads rows (append, has_buffer, redact, end_transaction, commit). written() then answers
  // each one's outcome.
  [[nodiscard]] StoreResult<std::optional<Received>> queue(ServerStore& store, std::string_view buffer,
                                                           std::string_view sender, std::string_view text,
                                                           std::optional<std::int64_t> time_ms,
                                                           std::optional<std::string_view> msgid);
  void flush(ServerStore& store);
  // What a queued line's append would have answered, with its ticket when it stored a row.
  struct Written {
    StoreResult<Received> received;
    std::size_t ticket = 0;
  };
  // The outcomes of the queued lines written since the last call, in the order of queue().
  [[nodiscard]] std::vector<Written> written() { return std::exchange(written_, {}); }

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

  // Gives the statements it holds back to the connection. Ending the transaction does; the
  // owner of a burst calls it too when the burst ends however it ends (an exception), as they
  // must not outlive the connection.
  void release();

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
  struct Queued;
  // What append() decides before it writes the row: an answer, or nothing when the row is to
  // be written; `key` and `created_at` are then the row's.
  [[nodiscard]] StoreResult<std::optional<Received>> admit(ServerStore& store, std::string_view buffer,
                                                           std::string_view sender, std::string_view text,
                                                           std::optional<std::int64_t> time_ms,
                                                           std::optional<std::string_view> msgid, std::string& key,
                                                           std::int64_t& created_at);
  // What follows a written row: its conversation reopened, its display name remembered.
  void after_insert(ServerStore& store, std::string key, std::string_view buffer);
  // Writes one row by itself and what follows it.
  Written write_one(ServerStore& store, std::string key, std::string_view buffer, std::string_view sender,
                    std::string_view text, std::int64_t created_at, std::optional<std::string_view> msgid);
  // Writes `count` queued rows from `first` with one statement.
  void write_queued(ServerStore& store, std::size_t first, std::size_t count);
  [[nodiscard]] StoreResult<void> insert(ServerStore& store, std::string_view key, std::string_view sender,
                                         std::string_view text, std::int64_t created_at,
                                         std::optional<std::string_view> msgid);

  std::int64_t server_id_;
  std::unique_ptr<Cache> cache_;
  // The burst's insert statement, taken from the connection's kept ones at its first append
  // and given back when the burst's transaction ends.
  std::unique_ptr<Statement> insert_;
  std::unique_ptr<Queued> queued_;
  std::vector<Written> written_;
  bool in_transaction_ = false;
  std::optional<StoreResult<void>> pruned_;  // the burst's retention prune, once run
  std::vector<std::size_t> pending_;         // tickets of the open transaction
  std::vector<std::size_t> lost_;
  std::size_t next_ticket_ = 0;
  // The profile's write count and data version when the last burst ended.
  std::optional<std::pair<std::int64_t, std::int64_t>> left_at_;
};

}  // namespace kivo_core::servers
