/*
 * Turns an IoError into a std::runtime_error that keeps its sentence.
 */
#include "base/io_error.hpp"

#include <stdexcept>

namespace kivo_core {

void throw_exception_from_error(const IoError& e, const boost::source_location&) {
  throw std::runtime_error(e.text);
}

}  // namespace kivo_core
