#pragma once
// Waiting for a span of time, as an operation the connection is given, so that tests can run
// back-off and on-connect pauses without waiting them out.

#include "lib/awaitable_fwd.hpp"

#include <chrono>
#include <functional>

namespace kivo_core::connection {

// Completes once `duration` has passed; a wait that loses a race is cancelled.
using Sleep = std::function<lib::Awaitable<void>(std::chrono::steady_clock::duration duration)>;

// Waits on a steady timer of the caller's executor.
[[nodiscard]] Sleep timer_sleep();

}  // namespace kivo_core::connection
