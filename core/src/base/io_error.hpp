#pragma once
// An input/output failure: what kind it was, and its sentence.

#include <boost/assert/source_location.hpp>

#include <cstdint>
#include <string>

namespace kivo_core {

enum class IoErrorKind : std::uint8_t {
  other,
  invalid_data,   // bytes that do not form what was expected
  invalid_input,  // a request that cannot be put on the wire
};

struct IoError {
  IoErrorKind kind = IoErrorKind::other;
  std::string text;

  [[nodiscard]] const std::string& display() const { return text; }
  friend bool operator==(const IoError&, const IoError&) = default;
};

[[noreturn]] void throw_exception_from_error(const IoError& e, const boost::source_location& loc);

}  // namespace kivo_core
