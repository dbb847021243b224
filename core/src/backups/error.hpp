#pragma once
// The error the backup functions answer with.
//
// Stand-in until the profile store's own error type is in the tree: the same variants the backup
// work raises (database, invalid, io, backup) with the same named constructors, so the switch is
// one alias. It carries no display texts of its own.

#include "base/result.hpp"

#include <boost/assert/source_location.hpp>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <system_error>

namespace kivo_core::backups {

class StoreError {
 public:
  enum class Kind : std::uint8_t { database, invalid, io, backup };

  StoreError() = default;

  [[nodiscard]] static StoreError database(int code, std::string message);
  [[nodiscard]] static StoreError invalid(std::string text);
  [[nodiscard]] static StoreError io(std::error_code error);
  [[nodiscard]] static StoreError backup(std::string text);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] int sqlite_code() const { return code_; }
  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] const std::error_code& io_error() const { return io_; }
  [[nodiscard]] std::string diagnostic() const;

  friend bool operator==(const StoreError&, const StoreError&) = default;

 private:
  explicit StoreError(Kind kind) : kind_(kind) {}

  Kind kind_ = Kind::database;
  int code_ = 0;
  std::string text_;
  std::error_code io_;
};

std::ostream& operator<<(std::ostream& out, const StoreError& e);

[[noreturn]] void throw_exception_from_error(const StoreError& e, const boost::source_location& loc);

template <class T>
using StoreResult = Result<T, StoreError>;

}  // namespace kivo_core::backups
