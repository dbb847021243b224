#pragma once
// Failures are values: every fallible call answers a boost::system::result<T, E>.

#include <boost/system/result.hpp>

#include <string>
#include <utility>

namespace kivo_core {

template <class T, class E>
using Result = boost::system::result<T, E>;

// Unwraps a result or returns its error from the enclosing function, so the happy path reads
// straight down:  auto value = KIVO_TRY(read_thing(x));
#define KIVO_TRY(...)                                      \
  ({                                                       \
    auto kivo_try_result_ = (__VA_ARGS__);                 \
    if (!kivo_try_result_) return kivo_try_result_.error(); \
    std::move(*kivo_try_result_);                          \
  })

// For results whose value type is void.
#define KIVO_TRY_VOID(...)                                 \
  do {                                                     \
    auto kivo_try_result_ = (__VA_ARGS__);                 \
    if (!kivo_try_result_) return kivo_try_result_.error(); \
  } while (false)

// An error that is only a sentence. Modules with richer errors define their own types.
//
// Error types must not be constructible from the value type alone, or Result<std::string, E>
// could not tell a value from an error; hence the named constructor instead of a public one
// taking a string.
struct TextError {
  std::string text;
  TextError() = default;  // user-declared: keeps it from being built from a bare string
  [[nodiscard]] static TextError of(std::string text) {
    TextError e;
    e.text = std::move(text);
    return e;
  }
  [[nodiscard]] const std::string& display() const { return text; }
  friend bool operator==(const TextError&, const TextError&) = default;
};

[[noreturn]] void throw_exception_from_error(const TextError& e, const boost::source_location& loc);

}  // namespace kivo_core
