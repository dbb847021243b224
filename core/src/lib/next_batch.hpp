#pragma once
// The coroutine read of a subscription. Include where next_batch is instantiated; code that only
// calls an instantiation made elsewhere (see journal/core.hpp) needs lib/core.hpp alone.

#include "lib/core.hpp"

#include <boost/asio/awaitable.hpp>

namespace kivo_core::lib {

template <class E>
Awaitable<Batch<E>> Subscription<E>::next_batch(std::size_t max) {
  // The handle may be dropped by its owner while this read waits; the queue must not be.
  const std::shared_ptr<detail::Shared<E>> shared = shared_;
  for (;;) {
    if (auto batch = shared->take(max)) co_return std::move(*batch);
    if (!co_await shared->notifier.async_wait()) co_return Batch<E>::closed();
  }
}

}  // namespace kivo_core::lib
