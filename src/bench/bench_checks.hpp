#pragma once
// A benchmark whose set-up or answer goes wrong stops at once with what failed.

#include <cstdio>
#include <cstdlib>

namespace kivo_desktop {

inline void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark set-up failed: %s\n", what);
    std::abort();
  }
}

}  // namespace kivo_desktop
