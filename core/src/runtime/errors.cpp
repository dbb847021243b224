/*
 * Supplies the error category behind RuntimeError and the helpers that build and test error codes.
 * A value outside the enum still gets a text, the generic "runtime error".
 */
#include "runtime/errors.hpp"

#include <boost/system/errc.hpp>

#include <string>

namespace kivo_core::runtime {

namespace {

class RuntimeCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "kivo.runtime"; }
  std::string message(int value) const override {
    switch (static_cast<RuntimeError>(value)) {
      case RuntimeError::ChannelClosed:
        return "channel closed";
      case RuntimeError::ChannelFull:
        return "channel full";
      case RuntimeError::DeadlineElapsed:
        return "deadline has elapsed";
      case RuntimeError::TaskFailed:
        return "background task failed";
    }
    return "runtime error";
  }
};

}  // namespace

const boost::system::error_category& runtime_category() noexcept {
  // One instance serves every code: Boost compares categories without an id by address, so a
  // second object would make equal codes differ.
  static const RuntimeCategory category;
  return category;
}

boost::system::error_code make_error_code(RuntimeError e) noexcept {
  return {static_cast<int>(e), runtime_category()};
}

// Compares against a generic condition, so Asio's operation_aborted matches although its category
// is another.
bool is_cancelled(const boost::system::error_code& ec) noexcept {
  return ec == boost::system::errc::operation_canceled;
}

}  // namespace kivo_core::runtime
