#pragma once
// Error codes of the asynchronous plumbing: a closed queue, an expired time limit, a failed
// background job. They travel as boost::system::error_code beside the transport's own errors,
// so a session keeps one error channel for everything a wait can end with.

#include <boost/system/error_code.hpp>

#include <type_traits>

namespace kivo_core::runtime {

enum class RuntimeError {
  ChannelClosed = 1,  // "channel closed": the other end of a queue or reply is gone
  ChannelFull,        // "channel full": a queue refused a value without waiting
  DeadlineElapsed,    // "deadline has elapsed": a time limit expired
  TaskFailed,         // "background task failed": a blocking job ended abnormally
};

[[nodiscard]] const boost::system::error_category& runtime_category() noexcept;
[[nodiscard]] boost::system::error_code make_error_code(RuntimeError e) noexcept;

// True for an error that only says a wait was cancelled (the loser of a race).
[[nodiscard]] bool is_cancelled(const boost::system::error_code& ec) noexcept;

}  // namespace kivo_core::runtime

template <>
struct boost::system::is_error_code_enum<kivo_core::runtime::RuntimeError> : std::true_type {};
