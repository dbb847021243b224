#pragma once
// Direct SQL on a profile database connection for tests that set up or inspect tables by hand.
// Each helper records a test failure naming the SQL when the statement fails.

#include "servers/store/database.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo_testing {

// Runs a batch of SQL.
inline void exec(kivo_core::servers::Connection& db, std::string_view sql) {
  auto r = db.execute(sql);
  EXPECT_TRUE(r) << r.error() << " in " << sql;
}

// The single integer a query answers (none for NULL).
inline std::optional<std::int64_t> query_int(kivo_core::servers::Connection& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt || !stmt->single_row()) {
    ADD_FAILURE() << "query failed: " << sql;
    return std::nullopt;
  }
  return *stmt->optional_integer(0);
}

// The text of a query's first row (none for no row or NULL).
inline std::optional<std::string> query_text(kivo_core::servers::Connection& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) {
    ADD_FAILURE() << "query failed: " << sql;
    return std::nullopt;
  }
  auto row = stmt->step();
  if (!row || !*row || stmt->is_null(0)) return std::nullopt;
  return *stmt->text(0);
}

}  // namespace kivo_testing
