#include "servers/store/database.hpp"

#include "servers/history/buffers.hpp"
#include "servers/store/schema.hpp"
#include "servers/store/write_ahead_log.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <map>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace kivo_core::servers {

namespace {

constexpr int busy_timeout_ms = 5000;

StoreError error_of(sqlite3* db, int rc) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return StoreError::database(rc, message != nullptr ? message : sqlite3_errstr(rc));
}

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "integer";
    case SQLITE_FLOAT:
      return "real";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "blob";
    default:
      return "null";
  }
}

// A statement that can fail half-way inside a transaction (a multi-row insert) keeps the pages it
// changes in a statement journal, which SQLite moves to a temporary file on disk past 64 KiB. A
// burst's 128-row insert often goes past that, and then writes most of its pages twice. Held in
// memory up to this size, which a burst stays under; a larger journal (re-keying or rebuilding
// the messages) moves to a file on disk.
// The size must stay below 128 KiB: SQLite hands the journal held in memory to the file in one
// write, and its Unix layer writes at most 128 KiB - 1 bytes in one call (it cuts the length to
// 17 bits). With a larger size the move fails, and with it the statement, with "database or disk
// is full".
constexpr int statement_journal_in_memory = 128 * 1024 - 1;

// Every connection is used by one thread at a time behind the store's own lock, and nothing
// reads SQLite's memory statistics: keeping them would take a global mutex on every allocation
// of every statement. Set once, before SQLite's first use in the process; later it is refused
// harmlessly, and the statistics stay on and statement journals spill at SQLite's own size.
void configure_sqlite_once() {
  static const bool configured = [] {
    const bool quiet = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    return sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, statement_journal_in_memory) == SQLITE_OK && quiet;
  }();
  (void)configured;
}

}  // namespace

// --- Connection ------------------------------------------------------------------------------

StoreResult<Connection> Connection::open(const std::filesystem::path& path, Mode mode) {
  const std::string& name = path.native();
  if (name.find('\0') != std::string::npos)
    return StoreError::database(SQLITE_CANTOPEN, "the database path holds a NUL byte");
  int flags = 0;
  switch (mode) {
    case Mode::create:
      flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
      break;
    case Mode::read_write:
      flags = SQLITE_OPEN_READWRITE;
      break;
    case Mode::read_only:
      flags = SQLITE_OPEN_READONLY;
      break;
  }
  configure_sqlite_once();
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    StoreError error = error_of(db, rc);
    sqlite3_close(db);  // a failed open may still have allocated a handle
    return error;
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

struct Connection::Cache {
  // A slot is empty while its statement is in use; map nodes never move, so a statement can
  // hold on to its slot.
  std::map<std::string, sqlite3_stmt*, std::less<>> kept;
  // Rows of `settings` written through the connection, plus its rollbacks (which may take back
  // such a write).
  std::uint64_t settings_changes = 0;
};

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<Cache>()) {
  // The cache lives on the heap and moves with the connection, so the hooks may point at it.
  auto on_row_change = [](void* cache, int /*operation*/, const char* /*database*/, const char* table,
                          sqlite3_int64 /*rowid*/) {
    if (table != nullptr && sqlite3_stricmp(table, "settings") == 0) ++static_cast<Cache*>(cache)->settings_changes;
  };
  auto on_rollback = [](void* cache) { ++static_cast<Cache*>(cache)->settings_changes; };
  sqlite3_update_hook(db_, on_row_change, cache_.get());
  sqlite3_rollback_hook(db_, on_rollback, cache_.get());
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  if (cache_) {
    for (auto& [sql, stmt] : cache_->kept) sqlite3_finalize(stmt);
    cache_->kept.clear();
  }
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

StoreResult<void> Connection::set_busy_timeout(int milliseconds) {
  const int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK) return error_of(db_, rc);
  return {};
}

StoreResult<void> Connection::execute(std::string_view batch) {
  const char* next = batch.data();
  const char* const end = batch.data() + batch.size();
  while (next < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db_, next, static_cast<int>(end - next), &stmt, &tail);
    if (rc != SQLITE_OK) return error_of(db_, rc);
    if (stmt == nullptr) break;  // only white space or comments remain
    Statement statement(db_, stmt, nullptr);
    KIVO_TRY_VOID(statement.run());
    next = tail;
  }
  return {};
}

StoreResult<Statement> Connection::prepare_one(std::string_view sql, bool cached) {
  sqlite3_stmt** slot = nullptr;
  if (cached) {
    auto it = cache_->kept.find(sql);
    if (it == cache_->kept.end()) it = cache_->kept.emplace(std::string(sql), nullptr).first;
    slot = &it->second;
    // Taken out while in use; a second user of the same text at once gets a statement of its own.
    if (*slot != nullptr) return Statement(db_, std::exchange(*slot, nullptr), slot);
  }
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) return StoreError::database(SQLITE_TOOBIG, "statement too long");
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                    cached ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr);
  if (rc != SQLITE_OK) return error_of(db_, rc);
  if (stmt == nullptr) return StoreError::database(SQLITE_MISUSE, "empty statement");
  return Statement(db_, stmt, slot);
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::int64_t Connection::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

StoreError Connection::last_error() const { return error_of(db_, sqlite3_extended_errcode(db_)); }

StoreResult<Connection::SettingsMark> Connection::settings_mark() {
  auto stmt = KIVO_TRY(prepare_cached("PRAGMA data_version"));
  KIVO_TRY_VOID(stmt.single_row());
  return SettingsMark{cache_->settings_changes, KIVO_TRY(stmt.integer(0))};
}

// --- Statement -------------------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      home_(std::exchange(other.home_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    home_ = std::exchange(other.home_, nullptr);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (stmt_ == nullptr) return;
  if (home_ != nullptr && *home_ == nullptr) {
    // Reset, it holds no lock and no transaction open; it waits for the next call.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *home_ = stmt_;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
}

StoreResult<void> Statement::bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return error_of(db_, rc);
  return {};
}

StoreResult<void> Statement::bind(int index, std::string_view text) {
  // A null pointer would bind SQL NULL; an empty text stays an empty text.
  const char* data = text.data() != nullptr ? text.data() : "";
  const int rc = sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return error_of(db_, rc);
  return {};
}

StoreResult<void> Statement::bind_borrowed(int index, std::string_view text) {
  const char* data = text.data() != nullptr ? text.data() : "";
  const int rc = sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) return error_of(db_, rc);
  return {};
}

void Statement::reset() { sqlite3_reset(stmt_); }

StoreResult<void> Statement::bind(int index, std::nullopt_t) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return error_of(db_, rc);
  return {};
}

StoreResult<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return error_of(db_, rc);
}

StoreResult<void> Statement::run() {
  while (KIVO_TRY(step())) {
  }
  return {};
}

StoreResult<void> Statement::single_row() {
  if (!KIVO_TRY(step())) return StoreError::database(SQLITE_DONE, "query returned no rows");
  return {};
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

StoreError Statement::type_error(int column, std::string_view expected) const {
  std::string message = "column ";
  message += std::to_string(column);
  message += " holds ";
  message += type_name(sqlite3_column_type(stmt_, column));
  message += ", expected ";
  message += expected;
  return StoreError::database(SQLITE_MISMATCH, std::move(message));
}

StoreResult<std::int64_t> Statement::integer(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return type_error(column, "integer");
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

StoreResult<std::optional<std::int64_t>> Statement::optional_integer(int column) const {
  if (is_null(column)) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>(KIVO_TRY(integer(column)));
}

StoreResult<bool> Statement::flag(int column) const { return KIVO_TRY(integer(column)) != 0; }

StoreResult<std::string> Statement::text(int column) const { return std::string(KIVO_TRY(text_view(column))); }

StoreResult<std::string_view> Statement::text_view(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return type_error(column, "text");
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr) return StoreError::database(SQLITE_NOMEM, "out of memory reading a column");
  return std::string_view(data, static_cast<std::size_t>(size));
}

// --- Transaction -----------------------------------------------------------------------------

StoreResult<Transaction> Transaction::begin(Connection& db, Begin how) {
  KIVO_TRY_VOID(db.execute(how == Begin::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"));
  return Transaction(&db);
}

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction::~Transaction() {
  if (db_ != nullptr && db_->in_transaction()) {
    // The operation's own error is what counts; a failed rollback adds nothing to it.
    sqlite3_exec(db_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

StoreResult<void> Transaction::commit() {
  KIVO_TRY_VOID(db_->execute("COMMIT"));
  db_ = nullptr;
  return {};
}

// --- Clock and pruning -----------------------------------------------------------------------

std::optional<std::int64_t> system_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

StoreResult<std::uint64_t> delete_older_than(Connection& db, std::uint32_t days, const Clock& clock) {
  const auto now = clock();
  if (!now) return StoreError::invalid("System clock is invalid.");
  const std::int64_t cutoff = *now - static_cast<std::int64_t>(days) * 86400;
  auto stmt = KIVO_TRY(db.prepare_cached("DELETE FROM messages WHERE created_at < ?1", cutoff));
  KIVO_TRY_VOID(stmt.run());
  return static_cast<std::uint64_t>(db.changes());
}

// --- Opening ---------------------------------------------------------------------------------

namespace {

// Creates the file with owner-only permissions unless it exists already.
StoreResult<void> create_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  if (errno == EEXIST) return {};
  return StoreError::io(std::error_code(errno, std::system_category()));
}

// What the file holds: its schema version and the count of its own tables.
struct FileState {
  std::int64_t version = 0;
  std::int64_t tables = 0;
  [[nodiscard]] bool empty() const { return version == 0 && tables == 0; }
};

StoreResult<FileState> read_state(Connection& db) {
  FileState state;
  {
    auto stmt = KIVO_TRY(db.prepare("PRAGMA user_version"));
    KIVO_TRY_VOID(stmt.single_row());
    state.version = KIVO_TRY(stmt.integer(0));
  }
  auto stmt = KIVO_TRY(
      db.prepare("SELECT count(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'"));
  KIVO_TRY_VOID(stmt.single_row());
  state.tables = KIVO_TRY(stmt.integer(0));
  return state;
}

// Both values from one snapshot: another opener that creates the schema meanwhile is seen
// either not at all or whole, never as a version 0 that already has tables.
StoreResult<FileState> read_state_at_once(Connection& db) {
  auto tx = KIVO_TRY(Transaction::begin(db, Transaction::Begin::deferred));
  const FileState state = KIVO_TRY(read_state(db));
  KIVO_TRY_VOID(tx.commit());
  return state;
}

// Creates the schema in an empty file. Several openers of one new profile may get here at once:
// under the write lock only the first still finds the file empty and creates the schema; the
// others find it made. Answers the state the file is in now and whether this call created it.
StoreResult<std::pair<FileState, bool>> create_if_still_empty(Connection& db) {
  auto tx = KIVO_TRY(Transaction::begin(db, Transaction::Begin::immediate));
  FileState state = KIVO_TRY(read_state(db));
  const bool create = state.empty();
  if (create) {
    KIVO_TRY_VOID(schema::create(db));
    state.version = schema::current_version;
  }
  KIVO_TRY_VOID(tx.commit());
  return std::pair{state, create};
}

}  // namespace

StoreResult<ServerStore::Opened> ServerStore::open_reporting_creation(const std::filesystem::path& path) {
  // A path SQLite cannot take must not create a file under a shortened name first.
  if (path.native().find('\0') != std::string::npos)
    return StoreError::database(SQLITE_CANTOPEN, "the database path holds a NUL byte");
  KIVO_TRY_VOID(create_file(path));
  auto opened = open_file(path, false);
  // The write-ahead log's index of shared memory is a file beside the database, which a full
  // disk or a read-only folder cannot take. Then the connection keeps the index in its own
  // memory instead and holds the file for itself for as long as it is open.
  if (!opened && opened.error().kind() == StoreError::Kind::database) {
    const int code = opened.error().sqlite_code();
    if (code == SQLITE_IOERR_SHMOPEN || code == SQLITE_IOERR_SHMSIZE || code == SQLITE_IOERR_SHMMAP)
      opened = open_file(path, true);
  }
  return opened;
}

StoreResult<ServerStore::Opened> ServerStore::open_file(const std::filesystem::path& path, bool exclusive) {
  auto db = KIVO_TRY(Connection::open(path, Connection::Mode::create));
  KIVO_TRY_VOID(db.set_busy_timeout(busy_timeout_ms));
  KIVO_TRY_VOID(db.execute("PRAGMA foreign_keys=ON"));
  if (exclusive) KIVO_TRY_VOID(db.execute("PRAGMA locking_mode=EXCLUSIVE"));

  FileState state = KIVO_TRY(read_state_at_once(db));
  bool created = false;
  if (state.empty()) std::tie(state, created) = KIVO_TRY(create_if_still_empty(db));
  if (state.version == schema::current_version) {
    // ready
  } else if (state.version >= 1 && state.version < schema::current_version) {
    return StoreError::upgrade_required(state.version);
  } else {
    // A version-0 file with tables of its own, or a version this release does not know.
    return StoreError::unsupported_schema(state.version);
  }

  KIVO_TRY_VOID(use_write_ahead_log(db));

  ServerStore store(std::move(db));
  // A connection that holds the file for itself leaves no room for the checkpoints' own one.
  if (!exclusive) store.checkpointer_ = LogCheckpointer::watch(store.db_, path);
  KIVO_TRY_VOID(store.remove_command_drafts());
  // Pruning by age writes; when it cannot (a full disk), the profile still opens, for the user
  // to read their history. The prune runs again before the next stored message and at the
  // next open. A settings row that cannot be read is a broken profile and fails the open.
  const HistorySettings settings = KIVO_TRY(store.history_settings());
  if (settings.retention_days && settings.cleanup_confirmed)
    (void)delete_older_than(store.db_, *settings.retention_days, store.clock_);
  // The clean-ups' transactions have made the log and its index beside the file.
  KIVO_TRY_VOID(keep_log_private(path));
  return Opened{std::move(store), created};
}

StoreResult<ServerStore> ServerStore::open(const std::filesystem::path& path) {
  auto opened = KIVO_TRY(open_reporting_creation(path));
  return std::move(opened.store);
}

StoreResult<void> ServerStore::remove_command_drafts() {
  auto tx = KIVO_TRY(Transaction::begin(db_, Transaction::Begin::immediate));
  std::vector<std::pair<std::int64_t, std::string>> doomed;
  {
    auto stmt = KIVO_TRY(db_.prepare("SELECT server_id, buffer, text FROM drafts"));
    while (KIVO_TRY(stmt.step())) {
      const std::int64_t server_id = KIVO_TRY(stmt.integer(0));
      std::string buffer = KIVO_TRY(stmt.text(1));
      const std::string text = KIVO_TRY(stmt.text(2));
      if (is_command_draft(text)) doomed.emplace_back(server_id, std::move(buffer));
    }
  }
  for (const auto& [server_id, buffer] : doomed) {
    auto stmt = KIVO_TRY(db_.prepare("DELETE FROM drafts WHERE server_id=?1 AND buffer=?2", server_id, buffer));
    KIVO_TRY_VOID(stmt.run());
  }
  return tx.commit();
}

StoreResult<void> ServerStore::cleanup_confirmed_history() {
  const HistorySettings settings = KIVO_TRY(history_settings());
  if (settings.retention_days && settings.cleanup_confirmed)
    KIVO_TRY_VOID(delete_older_than(db_, *settings.retention_days, clock_));
  return {};
}

}  // namespace kivo_core::servers
