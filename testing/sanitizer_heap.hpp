#pragma once
// KIVO_HEAP_FROM_SANITIZER is defined when the address sanitizer is built in (GCC and clang name
// that differently); its runtime then counts the bytes allocated and not yet freed, which memory
// checks read instead of the resident size that the sanitizer's own quarantine inflates.

#include <cstddef>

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
