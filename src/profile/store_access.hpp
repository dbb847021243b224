#pragma once
// How a command reaches the profile database. Every store command follows one pattern:
//   1. `Profile::store()`: its sentence is the answer when the profile is unusable;
//   2. lock the store: a poisoned lock answers "The local profile is unavailable." and no store
//      call is made;
//   3. make the store call (as a rule exactly one); a `StoreError` answers its display text;
//   4. release the store lock, then the handle.
//
//   auto buffers = with_store(app.profile(), [&](ServerStore& store) { return store.buffers(id); });
//   if (!buffers) return buffers.error();

#include "base/result.hpp"
#include "profile/profile.hpp"
#include "profile/sentences.hpp"
#include "servers/store/errors.hpp"

#include <string>
#include <type_traits>
#include <utility>

namespace kivo_desktop {

// `call(ServerStore&)` answers a StoreResult<T>; this answers Result<T, TextError>.
template <class F>
[[nodiscard]] auto with_store(Profile& profile, F&& call)
    -> kivo_core::Result<typename std::invoke_result_t<F&, kivo_core::servers::ServerStore&>::value_type,
                         kivo_core::TextError> {
  using T = typename std::invoke_result_t<F&, kivo_core::servers::ServerStore&>::value_type;
  using Out = kivo_core::Result<T, kivo_core::TextError>;
  auto handle = profile.store();
  if (!handle) return Out(handle.error());
  auto result = [&]() -> kivo_core::servers::StoreResult<T> {
    auto store = (*handle)->lock();
    if (!store) return kivo_core::servers::StoreError::invalid(std::string(profile_unavailable));
    return call(**store);
  }();
  if (!result) return Out(kivo_core::TextError::of(result.error().display()));
  if constexpr (std::is_void_v<T>) {
    return Out();
  } else {
    return Out(std::move(*result));
  }
}

}  // namespace kivo_desktop
