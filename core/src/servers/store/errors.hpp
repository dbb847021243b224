#pragma once
// The error of every profile store operation.

#include "base/result.hpp"

#include <boost/assert/source_location.hpp>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <system_error>

namespace kivo_core::servers {

class StoreError {
 public:
  enum class Kind : std::uint8_t {
    database,            // SQLite, or the layer over it, failed
    invalid,             // refused input; the text is the whole sentence
    unsupported_schema,  // a schema this program cannot open or upgrade
    upgrade_required,    // an older schema that the upgrade can bring up to date
    io,                  // the store's own file work
    backup,              // making or checking a backup copy
  };

  // Results ask for a default; it is a database error without details. Build errors with the
  // named constructors below (none takes a bare string, so a result can tell value from error).
  StoreError() = default;

  // `code` is SQLite's (extended) result code, `message` its text.
  [[nodiscard]] static StoreError database(int code, std::string message);
  // Any sentence, also one of another module that the store passes on unchanged.
  [[nodiscard]] static StoreError invalid(std::string text);
  [[nodiscard]] static StoreError unsupported_schema(std::int64_t version);
  [[nodiscard]] static StoreError upgrade_required(std::int64_t version);
  [[nodiscard]] static StoreError io(std::error_code error);
  // `text`: "clock", "path", "integrity or schema mismatch" or "foreign key mismatch".
  [[nodiscard]] static StoreError backup(std::string text);

  [[nodiscard]] Kind kind() const { return kind_; }
  // SQLite's result code (database).
  [[nodiscard]] int sqlite_code() const { return code_; }
  // SQLite's message (database), the sentence (invalid) or the fixed text (backup).
  [[nodiscard]] const std::string& text() const { return text_; }
  // The schema version (unsupported_schema, upgrade_required).
  [[nodiscard]] std::int64_t version() const { return version_; }
  // The operating-system error (io).
  [[nodiscard]] const std::error_code& io_error() const { return io_; }

  // The sentence shown to the user. It never names the underlying cause.
  [[nodiscard]] std::string display() const;
  // The variant name with its payload, for diagnostics: `UnsupportedSchema(13)`.
  [[nodiscard]] std::string diagnostic() const;

  friend bool operator==(const StoreError&, const StoreError&) = default;

 private:
  explicit StoreError(Kind kind) : kind_(kind) {}

  Kind kind_ = Kind::database;
  int code_ = 0;
  std::int64_t version_ = 0;
  std::string text_;
  std::error_code io_;
};

// Tests print errors in their diagnostic form.
std::ostream& operator<<(std::ostream& out, const StoreError& e);

[[noreturn]] void throw_exception_from_error(const StoreError& e, const boost::source_location& loc);

template <class T>
using StoreResult = Result<T, StoreError>;

}  // namespace kivo_core::servers
