/*
 * Locks the view table and answers a poisoned lock with the same sentence as a poisoned
 * `Sessions`.
 */
#include "state/views.hpp"

#include "profile/sentences.hpp"

#include <string>

namespace kivo_desktop {

kivo_core::Result<Views::Guard, kivo_core::TextError> lock_views(Views& views) {
  auto guard = views.lock();
  if (!guard) return kivo_core::TextError::of(std::string(connections_unavailable));
  return std::move(*guard);
}

}  // namespace kivo_desktop
