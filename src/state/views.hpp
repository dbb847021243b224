#pragma once
// `Views`: the page's event subscriptions by view id, each with its server. Ids start at 1 and
// are never reused within a process. Taken after `Sessions` and before a journal core.

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "journal/core.hpp"

#include <cstdint>
#include <map>

namespace kivo_desktop {

struct View {
  std::int64_t server_id = 0;
  kivo_core::journal::Subscription subscription;
};

struct ViewTable {
  std::map<std::uint64_t, View> views;
  std::uint64_t last_id = 0;
};

using Views = kivo_core::Guarded<ViewTable>;

// The table under its lock, or "Connections are unavailable." when the lock is poisoned.
[[nodiscard]] kivo_core::Result<Views::Guard, kivo_core::TextError> lock_views(Views& views);

}  // namespace kivo_desktop
