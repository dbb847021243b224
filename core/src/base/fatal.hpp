#pragma once

#include <string_view>

namespace kivo_core {

// Ends the process at once with `text` on standard error. For broken invariants only
// ("core lock poisoned", "revision exhausted" ...), never for outside input.
[[noreturn]] void fatal(std::string_view text);

}  // namespace kivo_core
