/*
 * Builds each error through a named constructor that fills just the fields its kind uses and
 * leaves the others at their defaults, then renders it as one diagnostic line. The stream operator
 * and the exception hook both go through that line, so printed and thrown errors read the same.
 */
#include "backups/error.hpp"

#include <ostream>
#include <stdexcept>
#include <utility>

namespace kivo_core::backups {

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

std::string StoreError::diagnostic() const {
  switch (kind_) {
    case Kind::database:
      // Code 5 with the text "busy" reads "Database(5: busy)".
      return "Database(" + std::to_string(code_) + ": " + text_ + ")";
    case Kind::invalid:
      return "Invalid(" + text_ + ")";
    case Kind::io:
      return "Io(" + io_.message() + ")";
    case Kind::backup:
      break;
  }
  return "Backup(" + text_ + ")";
}

std::ostream& operator<<(std::ostream& out, const StoreError& e) { return out << e.diagnostic(); }

void throw_exception_from_error(const StoreError& e, const boost::source_location&) {
  throw std::runtime_error(e.diagnostic());
}

}  // namespace kivo_core::backups
