#pragma once
// KIVO_HEAP_FROM_SANITIZER is defined when the address sanitizer is built in (GCC and clang name
// that differently); its runtime then counts the bytes allocated and not yet freed, which memory
// checks read instead of the resident size that the sanitizer's own quarantine inflates.

#include <cstddef>

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
#define KIVO_HEAP_FROM_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIVO_HEAP_FROM_SANITIZER 1
#endif
#endif

#ifdef KIVO_HEAP_FROM_SANITIZER
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace kivo_testing {

// Bytes of the heap in use now: the sanitizer's count under it, the C library's otherwise (small
// blocks, and large ones mapped on their own).
inline std::size_t heap_in_use() {
#ifdef KIVO_HEAP_FROM_SANITIZER
  return __sanitizer_get_current_allocated_bytes();
#else
  const auto info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

}  // namespace kivo_testing
