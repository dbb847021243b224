#pragma once
// The profile database: the thin layer over SQLite that every store operation uses (a
// connection, statements with bound parameters, transactions that roll back unless committed)
// and `ServerStore`, the handle of one open profile.
//
// No SQL text is ever built from outside input: every value reaches SQLite as a bound parameter.

#include "casemapping.hpp"
#include "ignore/ignore.hpp"
#include "servers/history/buffers.hpp"
#include "servers/history/clearing.hpp"
#include "servers/store/errors.hpp"
#include "servers/history/feeds.hpp"
#include "servers/history/history.hpp"
#include "servers/records/new_server.hpp"
#include "servers/records/server.hpp"
#include "servers/store/settings.hpp"
#include "servers/store/write_ahead_log.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kivo_core {
struct GeneralSettings;
}  // namespace kivo_core

namespace kivo_core::proxy {
struct ProxySettings;
}  // namespace kivo_core::proxy

namespace kivo_core::mentions {
struct MentionRules;
struct MonitorRules;
}  // namespace kivo_core::mentions
namespace kivo_core::irc {
struct BouncerNetwork;
}  // namespace kivo_core::irc

namespace kivo_core::servers {

class Statement;

// One SQLite connection, closed when dropped.
class Connection {
 public:
  enum class Mode : std::uint8_t {
    create,      // read-write, created when missing, URI names allowed, no SQLite mutex
    read_write,  // read-write, never created
    read_only,
  };

  [[nodiscard]] static StoreResult<Connection> open(const std::filesystem::path& path, Mode mode);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  [[nodiscard]] StoreResult<void> set_busy_timeout(int milliseconds);
  // Runs every statement of a batch in order; the batch takes no parameters.
  [[nodiscard]] StoreResult<void> execute(std::string_view batch);
  // Prepares one statement and binds `args` to ?1, ?2 ... in order.
  template <class... Args>
  [[nodiscard]] StoreResult<Statement> prepare(std::string_view sql, const Args&... args);
  // The same for the statements of hot paths: the prepared statement is reset and kept when
  // dropped, and the next call with the same text takes it up again instead of parsing anew.
  template <class... Args>
  [[nodiscard]] StoreResult<Statement> prepare_cached(std::string_view sql, const Args&... args);

  // Rows changed by the last INSERT, UPDATE or DELETE.
  [[nodiscard]] std::int64_t changes() const;
  [[nodiscard]] std::int64_t last_insert_id() const;
  // Inside an open transaction (SQLite's autocommit is off).
  [[nodiscard]] bool in_transaction() const;
  // The connection's last SQLite failure as a store error.
  [[nodiscard]] StoreError last_error() const;

  // A mark of the `settings` table's state: it moves whenever the table may have changed since
  // the last mark, that is when a row of it was written through this connection, a transaction
  // of this connection was rolled back, or another connection committed anything. A document
  // parsed under an unchanged mark still reads the same.
  struct SettingsMark {
    std::uint64_t own = 0;    // writes to the table and rollbacks of this connection
    std::int64_t others = 0;  // "PRAGMA data_version": commits of other connections
    friend bool operator==(const SettingsMark&, const SettingsMark&) = default;
  };
  [[nodiscard]] StoreResult<SettingsMark> settings_mark();

  [[nodiscard]] sqlite3* handle() const { return db_; }

 private:
  struct Cache;  // kept statements by SQL text, and the count behind the settings mark

  explicit Connection(sqlite3* db);
  [[nodiscard]] StoreResult<Statement> prepare_one(std::string_view sql, bool cached);
  template <class... Args>
  [[nodiscard]] static StoreResult<Statement> bind_all(StoreResult<Statement> stmt, const Args&... args);
  void close();

  sqlite3* db_ = nullptr;
  std::unique_ptr<Cache> cache_;  // kept statements, finalised before the connection closes
};

// One prepared statement, finalised when dropped. Parameters are numbered from 1, columns
// from 0. Reading a column of another type than asked is a database error.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  [[nodiscard]] StoreResult<void> bind(int index, std::int64_t value);
  [[nodiscard]] StoreResult<void> bind(int index, std::string_view text);
  [[nodiscard]] StoreResult<void> bind(int index, std::nullopt_t);
  template <class T>
  [[nodiscard]] StoreResult<void> bind(int index, const std::optional<T>& value) {
    if (value) return bind(index, *value);
    return bind(index, std::nullopt);
  }

  // Binds the text without copying it: it must stay as it is until the statement has run and
  // been reset, or is bound anew. For a statement run many times with short-lived texts.
  [[nodiscard]] StoreResult<void> bind_borrowed(int index, std::string_view text);
  // Makes a statement that ran (to its end or to an error) ready to run again. Its bindings
  // stay; borrowed texts must then be bound anew before the next run.
  void reset();

  // Advances to the next row: true when one is ready, false when the statement is done.
  [[nodiscard]] StoreResult<bool> step();
  // Runs a statement that yields no rows to its end.
  [[nodiscard]] StoreResult<void> run();
  // Advances to the first row, which must exist.
  [[nodiscard]] StoreResult<void> single_row();

  [[nodiscard]] bool is_null(int column) const;
  [[nodiscard]] StoreResult<std::int64_t> integer(int column) const;
  [[nodiscard]] StoreResult<std::optional<std::int64_t>> optional_integer(int column) const;
  // Any non-zero integer is true.
  [[nodiscard]] StoreResult<bool> flag(int column) const;
  [[nodiscard]] StoreResult<std::string> text(int column) const;
  // The column's text in place, valid until the statement steps again or is dropped.
  [[nodiscard]] StoreResult<std::string_view> text_view(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt, sqlite3_stmt** home) : db_(db), stmt_(stmt), home_(home) {}
  [[nodiscard]] StoreError type_error(int column, std::string_view expected) const;
  void release();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3_stmt** home_ = nullptr;  // the cache slot a kept statement goes back to
};

template <class... Args>
StoreResult<Statement> Connection::prepare(std::string_view sql, const Args&... args) {
  return bind_all(prepare_one(sql, false), args...);
}

template <class... Args>
StoreResult<Statement> Connection::prepare_cached(std::string_view sql, const Args&... args) {
  return bind_all(prepare_one(sql, true), args...);
}

template <class... Args>
StoreResult<Statement> Connection::bind_all(StoreResult<Statement> stmt, const Args&... args) {
  if constexpr (sizeof...(Args) > 0) {
    if (!stmt) return stmt;
    int index = 0;
    StoreResult<void> bound;
    auto bind_next = [&](const auto& arg) {
      if (bound) bound = stmt->bind(++index, arg);
    };
    (bind_next(args), ...);
    if (!bound) return bound.error();
  }
  return stmt;
}

// A transaction: begun on creation, rolled back when dropped without a successful commit (only
// while the connection is still inside it; a failed rollback is ignored).
class Transaction {
 public:
  enum class Begin : std::uint8_t { deferred, immediate };

  [[nodiscard]] static StoreResult<Transaction> begin(Connection& db, Begin how);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  [[nodiscard]] StoreResult<void> commit();

 private:
  explicit Transaction(Connection* db) : db_(db) {}
  Connection* db_ = nullptr;  // null once committed or moved from
};

// Whole seconds since the Unix epoch, or none when the clock reads before the epoch.
using Clock = std::function<std::optional<std::int64_t>()>;
[[nodiscard]] std::optional<std::int64_t> system_seconds();

// Deletes the messages of every server older than `days` days before now and answers how many
// it deleted. A message exactly at the limit stays.
[[nodiscard]] StoreResult<std::uint64_t> delete_older_than(Connection& db, std::uint32_t days,
                                                           const Clock& clock = system_seconds);

// The store's handle of one open profile database. It takes no lock: callers serialise every
// call. Statements are prepared per call; none outlives it.
class ServerStore {
 public:
  struct Opened;

  // Opens the profile at `path`, creating the file (mode 0600) and the schema when it is new or
  // empty; `created` tells whether this open made the schema. An older schema answers
  // `upgrade_required`, a foreign one `unsupported_schema`. Runs the open-time clean-ups.
  [[nodiscard]] static StoreResult<Opened> open_reporting_creation(const std::filesystem::path& path);
  [[nodiscard]] static StoreResult<ServerStore> open(const std::filesystem::path& path);
  // Brings a profile of schema version 1 to 11 up to the current version (servers/store/upgrade.cpp).
  // First makes a verified "backup" copy beside it; migrates and verifies in one transaction;
  // then rotates the older copies. Answers the copy's path. A failed migration leaves the
  // profile as it was and adds a "failed" copy. Any other version is refused untouched.
  [[nodiscard]] static StoreResult<std::filesystem::path> upgrade(const std::filesystem::path& path);

  ServerStore(ServerStore&&) noexcept = default;
  ServerStore& operator=(ServerStore&&) noexcept = default;

  // --- Open-time clean-ups ---------------------------------------------------------------
  // Deletes every draft that is a slash command, all or none.
  [[nodiscard]] StoreResult<void> remove_command_drafts();
  // Prunes messages by age when a retention is set and confirmed.
  [[nodiscard]] StoreResult<void> cleanup_confirmed_history();

  // --- Case mapping and buffer keys -------------------------------------------------------
  // The server's stored case mapping; rfc1459 for an unknown id or an unknown text.
  [[nodiscard]] StoreResult<Casemapping> casemapping(std::int64_t server_id);
  // The buffer key of a conversation name: the name folded under the server's case mapping.
  [[nodiscard]] StoreResult<std::string> fold(std::int64_t server_id, std::string_view name);

  // --- Message history --------------------------------------------------------------------
  // Stores one message. `time_ms`: the server's time in milliseconds since the epoch (none:
  // now); `msgid`: the server's message id.
  [[nodiscard]] StoreResult<Received> append_received(std::int64_t server_id, std::string_view buffer,
                                                      std::string_view sender, std::string_view text,
                                                      std::optional<std::int64_t> time_ms,
                                                      std::optional<std::string_view> msgid);
  // Stores one message of the user's own; none when history is off.
  [[nodiscard]] StoreResult<std::optional<std::int64_t>> append_message(std::int64_t server_id,
                                                                        std::string_view buffer,
                                                                        std::string_view sender,
                                                                        std::string_view text);
  // The newest `limit` (at most 1000) messages of a conversation, oldest first.
  [[nodiscard]] StoreResult<std::vector<StoredMessage>> history(std::int64_t server_id, std::string_view buffer,
                                                                std::uint32_t limit);
  // The oldest `limit` (at most 1000) messages of a conversation stored after the message with id
  // `after`, in the order they were stored: what a reader that holds everything up to `after`
  // missed since, a page at a time.
  [[nodiscard]] StoreResult<std::vector<StoredMessage>> history_after(std::int64_t server_id, std::string_view buffer,
                                                                      std::int64_t after, std::uint32_t limit);
  // Where chat-history replay of a target resumes: none while history is off; otherwise the
  // time in milliseconds of its newest stored message that is not a system line, or an empty
  // time (replay the latest messages) when it has none.
  [[nodiscard]] StoreResult<std::optional<std::optional<std::int64_t>>> history_from(std::int64_t server_id,
                                                                                     std::string_view target);
  // Whether a line without a msgid is a stored one that a history replay brings again: the
  // replay resumes at the newest stored second, and a server without message ids gives the store
  // nothing else to know the repeat by. It is one when a row of the same conversation (buffer
  // key), sender, time and text, without msgid, was stored before `history_from` was last asked
  // for that conversation, and no earlier repeat was matched to that row. A match is kept, so
  // two equal lines of one second are matched to two rows; lines of a live conversation, stored
  // after the replay was asked for, are never repeats.
  [[nodiscard]] StoreResult<bool> is_replayed_repeat(std::int64_t server_id, std::string_view key,
                                                     std::string_view sender, std::string_view text,
                                                     std::int64_t created_at);
  // Replaces the text of the server's first stored message (lowest id) carrying `msgid` by
  // "message deleted"; answers its id, or none.
  [[nodiscard]] StoreResult<std::optional<std::int64_t>> redact(std::int64_t server_id, std::string_view msgid);
  [[nodiscard]] StoreResult<HistorySettings> history_settings();
  [[nodiscard]] StoreResult<void> set_history_enabled(bool enabled);
  // Applies a retention (none: keep forever) and prunes at once; answers how many messages went.
  [[nodiscard]] StoreResult<std::uint64_t> set_retention(std::optional<std::uint32_t> days, bool confirmed);

  // --- Conversations, names and drafts ----------------------------------------------------
  // The open conversations: every buffer key with a message or a draft that is not closed, in
  // key order, each shown by its display name when one is stored.
  [[nodiscard]] StoreResult<std::vector<std::string>> buffers(std::int64_t server_id);
  // The conversation has a stored message or a draft.
  [[nodiscard]] StoreResult<bool> has_buffer(std::int64_t server_id, std::string_view buffer);
  // The server's closed buffer keys in byte order.
  [[nodiscard]] StoreResult<std::vector<std::string>> closed_buffers(std::int64_t server_id);
  // Closing stores nothing for a conversation that has neither a message nor a draft.
  [[nodiscard]] StoreResult<void> set_buffer_closed(std::int64_t server_id, std::string_view buffer, bool closed);
  // Removes the closed mark; failures are dropped.
  void reopen_for_message(std::int64_t server_id, std::string_view buffer);
  // Remembers the name as the conversation's display name unless it is already folded;
  // failures are dropped.
  void remember_name(std::int64_t server_id, std::string_view buffer);
  [[nodiscard]] StoreResult<std::optional<std::string>> load_draft(std::int64_t server_id, std::string_view buffer);
  // An empty text or a slash command deletes the draft.
  [[nodiscard]] StoreResult<void> save_draft(std::int64_t server_id, std::string_view buffer, std::string_view text);

  // --- Clearing history ---------------------------------------------------------------------
  [[nodiscard]] StoreResult<ClearResult> clear_buffer(std::int64_t server_id, std::string_view buffer,
                                                      bool confirmed);
  [[nodiscard]] StoreResult<ClearResult> clear_history(bool confirmed);

  // The store's connection, for the store functions that work on it.
  [[nodiscard]] Connection& connection() { return db_; }
  // Replaces the system clock (tests).
  void set_clock(Clock clock) { clock_ = std::move(clock); }
  [[nodiscard]] const Clock& clock() const { return clock_; }

  // --- Settings documents -----------------------------------------------------------------
  // Every read goes to the database; nothing is cached. An absent document gives its default.
  template <class T>
  [[nodiscard]] StoreResult<T> setting(const SettingsDocument<T>& document);
  // Refuses with "Could not save the settings." a document whose JSON text would not read back
  // as the same document (text that is not UTF-8), storing nothing.
  template <class T>
  [[nodiscard]] StoreResult<void> set_setting(const SettingsDocument<T>& document, const T& value);
  [[nodiscard]] StoreResult<GeneralSettings> general_settings();
  [[nodiscard]] StoreResult<void> set_general_settings(const GeneralSettings& settings);
  [[nodiscard]] StoreResult<proxy::ProxySettings> proxy_settings();
  // Stores the settings as cleaning leaves them, or refuses with the cleaning's sentence.
  [[nodiscard]] StoreResult<void> set_proxy_settings(const proxy::ProxySettings& settings);
  [[nodiscard]] StoreResult<mentions::MentionRules> mention_rules();
  [[nodiscard]] StoreResult<void> set_mention_rules(const mentions::MentionRules& rules);
  [[nodiscard]] StoreResult<mentions::MonitorRules> monitor_rules();
  [[nodiscard]] StoreResult<void> set_monitor_rules(const mentions::MonitorRules& rules);

  // --- Secure-connection policies -----------------------------------------------------------
  // Times are milliseconds since the epoch, given by the caller. Hosts compare with ASCII
  // letters lower-cased.
  // The host's remembered secure port while its policy has not expired (expiry > now). Writes
  // nothing: expired entries stay until the next recording.
  [[nodiscard]] StoreResult<std::optional<std::uint16_t>> sts_policy(std::string_view host, std::int64_t now_ms);
  // Records an announced policy (duration in seconds; 0 withdraws the host's policy) and drops
  // every expired entry; the document is rewritten in any case.
  [[nodiscard]] StoreResult<void> set_sts_policy(std::string_view host, std::uint16_t port,
                                                 std::uint64_t duration_seconds, std::int64_t now_ms);

  // --- Mention and monitor feeds ------------------------------------------------------------
  // The channel messages (key beginning with '#' or '&') above the cleared mark that mention
  // the user on a saved server that is not archived, newest first, at most `limit`. Looks at
  // the 50000 newest such rows only. The user's own lines and system lines are left out.
  [[nodiscard]] StoreResult<std::vector<ChannelMessage>> mentions(const LiveNicknames& nicknames,
                                                                  std::uint32_t limit);
  // The newest messages above the cleared mark of the joined channels that the monitor rules
  // admit, system lines left out, newest first, at most `limit`; each message once.
  [[nodiscard]] StoreResult<std::vector<ChannelMessage>> monitored(const JoinedChannels& channels,
                                                                   std::uint32_t limit);
  // The mention rules alone applied to one live message; the caller tells own and system lines.
  [[nodiscard]] StoreResult<bool> is_mention(std::int64_t server_id, std::string_view buffer, std::string_view sender,
                                             std::string_view nickname, std::string_view text);
  // Whether the monitor rules admit the conversation.
  [[nodiscard]] StoreResult<bool> is_monitored(std::int64_t server_id, std::string_view buffer);
  // A feed's cleared mark: "mentions_cleared" or "monitor_cleared"; 0 when absent.
  [[nodiscard]] StoreResult<std::int64_t> cleared(std::string_view document);
  // Stores the largest message id issued so far as the document's mark; deletes nothing.
  [[nodiscard]] StoreResult<void> clear_view(std::string_view document);
  [[nodiscard]] StoreResult<void> clear_mentions();
  [[nodiscard]] StoreResult<void> clear_monitor();
  // --- Saved servers --------------------------------------------------------------------------
  // Top-level servers and bouncer network entries, live (removed false) or archived, by id.
  // An unreadable case mapping reads as rfc1459 and unreadable details as the defaults.
  [[nodiscard]] StoreResult<std::vector<Server>> servers(bool removed);
  [[nodiscard]] StoreResult<std::vector<Server>> list();
  [[nodiscard]] StoreResult<std::vector<Server>> archived();
  // Adds a top-level server with default details and answers its id, which no row has ever had.
  [[nodiscard]] StoreResult<std::int64_t> add(const NewServer& server);
  // The same with its details cleaned and stored in the same write: a refusal stores nothing.
  [[nodiscard]] StoreResult<std::int64_t> add(const NewServer& server, const ServerDetails& details);
  // Changes the six columns of a live top-level server.
  [[nodiscard]] StoreResult<void> update(std::int64_t id, const NewServer& server);
  // Changes the six columns and stores the cleaned details in one transaction: any refusal or
  // failure leaves the server as it was.
  [[nodiscard]] StoreResult<void> update(std::int64_t id, const NewServer& server, const ServerDetails& details);
  // Cleans the document and stores it on a live top-level server.
  [[nodiscard]] StoreResult<void> set_details(std::int64_t id, const ServerDetails& details);
  // Removes a live top-level server with its network entries: archived when `keep_history`,
  // otherwise deleted with everything stored for them. Its secrets are queued for deletion.
  // A deletion leaves the server in no list at once; its rows go in steps (continue_deletion).
  [[nodiscard]] StoreResult<void> remove(std::int64_t id, bool keep_history, bool confirmed);
  // Deletes an archived row, its network entries and everything stored for them, in steps as
  // `remove` does.
  [[nodiscard]] StoreResult<void> delete_archived(std::int64_t id, bool confirmed);
  // The removed servers whose rows are still being deleted, in the order of their removal.
  [[nodiscard]] StoreResult<std::vector<std::int64_t>> servers_being_deleted();
  // One step of those deletions: deletes the first such server's messages among the next `rows`
  // message ids, each step committed by itself; past the newest message, deletes the rest of it
  // in one transaction. Answers whether deletions remain. A step holds the database for a
  // bounded time, so the caller can give every other user of the store its turn between two
  // steps.
  [[nodiscard]] StoreResult<bool> continue_deletion(std::uint32_t rows);
  // Whether the log's checkpoint is asked for or under way; a step of a deletion waits for it
  // (see LogCheckpointer). False for a store without one of its own.
  [[nodiscard]] bool log_checkpoint_pending() const { return checkpointer_ && checkpointer_->pending(); }
  // Absolute paths of at most 4096 bytes without control characters; the server must use TLS.
  [[nodiscard]] StoreResult<void> set_client_certificate(std::int64_t id, std::string_view cert_path,
                                                         std::optional<std::string_view> key_path);
  [[nodiscard]] StoreResult<void> clear_client_certificate(std::int64_t id);
  // Removed server ids whose secrets still have to be deleted, ascending.
  [[nodiscard]] StoreResult<std::vector<std::int64_t>> pending_credential_cleanup();
  [[nodiscard]] StoreResult<void> credential_cleanup_done(std::int64_t id);

  // --- Bouncer networks -----------------------------------------------------------------------
  // Brings the bouncer's entries in step with its full report: listed networks are added or
  // renamed, unlisted entries archived. Nothing happens for an id that is no live top-level
  // server.
  [[nodiscard]] StoreResult<void> set_networks(std::int64_t bouncer_id, std::span<const irc::BouncerNetwork> networks);
  // Adds or renames one reported network.
  [[nodiscard]] StoreResult<void> update_network(std::int64_t bouncer_id, const irc::BouncerNetwork& network);
  // Archives the live entry of a network the bouncer no longer offers; none is no failure.
  [[nodiscard]] StoreResult<void> remove_network(std::int64_t bouncer_id, std::string_view netid);
  // Whether a live network entry is connected together with its bouncer.
  [[nodiscard]] StoreResult<void> set_network_connect(std::int64_t id, bool autoconnect);

  // --- Seeding a new profile ------------------------------------------------------------------
  // Opens like `open_reporting_creation`; a profile whose schema this open created gets the one
  // network entry a new user starts with, registered under `nickname` when that is a valid
  // nickname once trimmed, else under the default one.
  [[nodiscard]] static StoreResult<ServerStore> open_seeded(const std::filesystem::path& path,
                                                            std::optional<std::string_view> nickname);

  // --- Stored ignore list ---------------------------------------------------------------------
  // The server's entries, ordered by nick and then channel, ignoring ASCII letter case.
  [[nodiscard]] StoreResult<std::vector<Ignore>> ignores(std::int64_t server_id);
  // `channel` empty: the whole server. Refuses an entry that equals a stored one under the
  // server's case mapping.
  [[nodiscard]] StoreResult<void> add_ignore(std::int64_t server_id, std::string_view nick, std::string_view channel);
  // Removes the first stored entry equal to the arguments under the server's case mapping.
  [[nodiscard]] StoreResult<void> remove_ignore(std::int64_t server_id, std::string_view nick,
                                                std::string_view channel);
  // Whether an entry for `nick` applies on `channel`.
  [[nodiscard]] StoreResult<bool> is_ignored(std::int64_t server_id, std::string_view nick, std::string_view channel);

  // --- Case-mapping change --------------------------------------------------------------------
  // Stores the server's new case mapping and, in the same transaction, re-folds every stored
  // buffer key of the server under it: messages, drafts (joined when they meet), closed marks
  // and display names.
  [[nodiscard]] StoreResult<void> set_casemapping(std::int64_t server_id, Casemapping mapping);

 private:
  explicit ServerStore(Connection db) : db_(std::move(db)) {}
  // The open after the file exists; `exclusive`: the connection holds the file for itself and
  // keeps the write-ahead log's index in its own memory.
  [[nodiscard]] static StoreResult<Opened> open_file(const std::filesystem::path& path, bool exclusive);

  // The "buffer_names" document as last read or written, with the settings mark it holds for.
  struct KnownNames {
    Connection::SettingsMark mark;
    BufferNames names;
  };
  // The parsed document, read again only when the settings table may have changed.
  [[nodiscard]] StoreResult<BufferNames*> known_names();

  // Where the replay of a conversation was asked for: the newest row stored then, and the rows a
  // repeat was matched to since.
  struct ReplayMark {
    std::int64_t last_id = 0;
    std::set<std::int64_t> matched;
  };
  using ReplayMarks = std::map<std::int64_t, std::map<std::string, ReplayMark, std::less<>>>;

  Connection db_;
  Clock clock_ = system_seconds;
  std::optional<KnownNames> known_names_;
  ReplayMarks replay_marks_;  // by server id, then buffer key
  // The deletion in steps under way: the server, and the last message id its steps passed.
  std::optional<std::pair<std::int64_t, std::int64_t>> deletion_cursor_;
  // After the connection: it goes first.
  std::unique_ptr<LogCheckpointer> checkpointer_;
};

struct ServerStore::Opened {
  ServerStore store;
  bool created = false;
};

template <class T>
StoreResult<T> ServerStore::setting(const SettingsDocument<T>& document) {
  auto text = KIVO_TRY(read_document(db_, document.name));
  if (!text) return T{};
  auto value = document.read(*text);
  if (!value) return StoreError::invalid(std::string(document.unreadable));
  return std::move(*value);
}

template <class T>
StoreResult<void> ServerStore::set_setting(const SettingsDocument<T>& document, const T& value) {
  const std::string text = document.write(value);
  // The JSON writer replaces what JSON cannot carry; such a document would come back changed.
  const auto written = document.read(text);
  if (!written || !(*written == value)) return StoreError::invalid(std::string(unsaved_settings));
  return write_document(db_, document.name, text);
}

}  // namespace kivo_core::servers
