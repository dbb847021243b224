/*
 * Builds the store's errors and turns them into text. Each named constructor sets the kind and the
 * payload that goes with it, leaving the other fields at their defaults, so a caller checks kind()
 * before reading a payload: version() of an io error is just 0. The two text forms both switch on
 * the kind, and the stream operator and the thrown exception reuse the diagnostic one.
 */
#include "servers/store/errors.hpp"

#include <ostream>
#include <stdexcept>
#include <utility>

namespace kivo_core::servers {

StoreError StoreError::database(int code, std::string message) {
  StoreError e(Kind::database);
  e.code_ = code;
  e.text_ = std::move(message);
  return e;
}

StoreError StoreError::invalid(std::string text) {
  StoreError e(Kind::invalid);
  e.text_ = std::move(text);
  return e;
}

StoreError StoreError::unsupported_schema(std::int64_t version) {
  StoreError e(Kind::unsupported_schema);
  e.version_ = version;
  return e;
}

StoreError StoreError::upgrade_required(std::int64_t version) {
  StoreError e(Kind::upgrade_required);
  e.version_ = version;
  return e;
}

StoreError StoreError::io(std::error_code error) {
  StoreError e(Kind::io);
  e.io_ = error;
  return e;
}

StoreError StoreError::backup(std::string text) {
  StoreError e(Kind::backup);
  e.text_ = std::move(text);
  return e;
}

// Text of an invalid error goes to the user verbatim, so it must already be a finished sentence.
// The io and backup kinds break out to the shared sentence at the end, as would a new kind without
// a case.
std::string StoreError::display() const {
  switch (kind_) {
    case Kind::database:
      return "Could not access the local database";
    case Kind::invalid:
      return text_;
    case Kind::unsupported_schema:
      return "Unsupported database schema " + std::to_string(version_);
    case Kind::upgrade_required:
      return "Database schema " + std::to_string(version_) + " needs an upgrade.";
    case Kind::io:
    case Kind::backup:
      break;
  }
  return "Could not safely back up or restore the local database.";
}

std::string StoreError::diagnostic() const {
  switch (kind_) {
    case Kind::database:
      return "Database(" + std::to_string(code_) + ": " + text_ + ")";
    case Kind::invalid:
      return "Invalid(" + text_ + ")";
    case Kind::unsupported_schema:
      return "UnsupportedSchema(" + std::to_string(version_) + ")";
    case Kind::upgrade_required:
      return "UpgradeRequired(" + std::to_string(version_) + ")";
    case Kind::io:
      return "Io(" + io_.message() + ")";
    case Kind::backup:
      break;
  }
  return "Backup(" + text_ + ")";
}

std::ostream& operator<<(std::ostream& out, const StoreError& e) { return out << e.diagnostic(); }

// The exception carries only the diagnostic string: a catcher cannot get the kind or code back,
// and the source location is dropped.
void throw_exception_from_error(const StoreError& e, const boost::source_location&) {
  throw std::runtime_error(e.diagnostic());
}

}  // namespace kivo_core::servers
