#pragma once
// The floor the recorder's storing is held against: a bare loop of prepared INSERTs into the
// messages table of a fresh profile, 1000 rows per transaction. BM_StoreInsertFloor runs it on
// its own; the back end's flood benchmark runs it beside each flood, on the same storage, so
// that the two are compared run by run.

#include "bench_profile.hpp"

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace kivo_bench {

class InsertFloor {
 public:
  static constexpr std::int64_t rows_per_transaction = 1000;

  explicit InsertFloor(Profile& profile) : profile_(profile) {
    if (sqlite3_prepare_v2(profile.store().connection().handle(),
                           "INSERT INTO messages(server_id, buffer, sender, text, created_at, msgid) "
                           "VALUES (1, '#kivo', ?1, ?2, ?3, NULL)",
                           -1, &insert_, nullptr) != SQLITE_OK)
      std::abort();
  }
  ~InsertFloor() { sqlite3_finalize(insert_); }
  InsertFloor(const InsertFloor&) = delete;
  InsertFloor& operator=(const InsertFloor&) = delete;

  // One transaction of rows_per_transaction rows; false when an insert failed.
  bool transaction() {
    bool inserted = true;
    profile_.run("BEGIN IMMEDIATE");
    for (std::int64_t i = 0; i < rows_per_transaction; ++i, ++rows_) {
      const std::string text = "this is line " + std::to_string(rows_) + " of a flood of ordinary channel messages";
      sqlite3_bind_text(insert_, 1, sender_.data(), static_cast<int>(sender_.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert_, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
      sqlite3_bind_int64(insert_, 3, 1767225600 + rows_ / 1000);
      inserted = sqlite3_step(insert_) == SQLITE_DONE && inserted;
      sqlite3_reset(insert_);
    }
    profile_.run("COMMIT");
    return inserted;
  }

  [[nodiscard]] std::int64_t rows() const { return rows_; }

 private:
  Profile& profile_;
  sqlite3_stmt* insert_ = nullptr;
  const std::string sender_ = "alice";
  std::int64_t rows_ = 0;
};

// Rows per second of the floor for at least `rows` rows, in a profile of its own in the
// temporary folder, removed before it answers.
inline double measure_insert_floor(std::int64_t rows) {
  Profile profile;
  InsertFloor floor(profile);
  const auto start = std::chrono::steady_clock::now();
  while (floor.rows() < rows) {
    if (!floor.transaction()) std::abort();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(floor.rows()) / seconds;
}

}  // namespace kivo_bench
