#pragma once
// What tests need to know of ThreadSanitizer when it is built in (KIVO_THREAD_SANITIZER). Its runtime
// runs the code several times slower, and the first time it names a frame (to match a suppression,
// say) it starts a symbolizer process whose two pipes stay open for the rest of the process.

#if defined(__SANITIZE_THREAD__)
#define KIVO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KIVO_THREAD_SANITIZER 1
#endif
#endif

#ifdef KIVO_THREAD_SANITIZER
#include <sanitizer/common_interface_defs.h>
#endif

namespace kivo_testing {

// How many times longer a deadline on the program's responsiveness is given under the sanitizer.
#ifdef KIVO_THREAD_SANITIZER
inline constexpr int thread_sanitizer_slowdown = 10;
#else
inline constexpr int thread_sanitizer_slowdown = 1;
#endif

// Starts the sanitizer's symbolizer now, so that a count of open descriptors taken afterwards
// already holds its pipes. Does nothing without the sanitizer.
inline void start_thread_sanitizer_symbolizer() {
#ifdef KIVO_THREAD_SANITIZER
  char name[256];
  __sanitizer_symbolize_pc(__builtin_return_address(0), "%F", name, sizeof name);
#endif
}

}  // namespace kivo_testing
