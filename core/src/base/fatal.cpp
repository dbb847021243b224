/*
 * Ends the process for broken invariants, and turns error values into exceptions.
 */
#include "base/fatal.hpp"
#include "base/guarded.hpp"
#include "base/result.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace kivo_core {

void fatal(std::string_view text) {
  // The length is passed because a string_view need not end in a null.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  // abort need not flush streams.
  std::fflush(stderr);
  std::abort();
}

void throw_exception_from_error(const TextError& e, const boost::source_location&) {
  throw std::runtime_error(e.text);
}

}  // namespace kivo_core

namespace kivo_core {

void throw_exception_from_error(const Poisoned&, const boost::source_location&) {
  throw std::runtime_error("lock poisoned");
}

}  // namespace kivo_core
