/*
 * Tries the two variables in order; one holding invalid UTF-8 is passed over as if unset, not
 * repaired.
 */
#include "profile/os_account.hpp"

#include "base/utf8.hpp"

#include <cstdlib>

namespace kivo_desktop {

std::optional<std::string> os_account() {
  for (const char* name : {"USER", "USERNAME"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && kivo_core::utf8::valid(value)) return std::string(value);
  }
  return std::nullopt;
}

}  // namespace kivo_desktop
