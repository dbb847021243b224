#pragma once
// Name lookups that never hold anything up: each one runs on a thread of its own, so a slow
// lookup delays no other session, and the wait for it honours cancellation at once, so a time
// limit or a stop ends it while the lookup finishes on its own and its answer is dropped.

#include "base/result.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kivo_core::runtime {

using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;
using LookupResult = Result<Endpoints, boost::system::error_code>;

// A blocking lookup of a host name and port. The system resolver by default; tests put a slow or
// scripted one in its place.
struct Lookup {
  std::function<LookupResult(const std::string& host, std::uint16_t port)> find;
};

// The system resolver, blocking the calling thread.
[[nodiscard]] LookupResult system_lookup(const std::string& host, std::uint16_t port);

// Looks `host` up with `lookup` (the system resolver when null) on a thread of its own. Answers
// operation_aborted at once when the awaiting task is cancelled.
[[nodiscard]] boost::asio::awaitable<LookupResult> resolve(std::string host, std::uint16_t port,
                                                           std::shared_ptr<const Lookup> lookup = nullptr);

}  // namespace kivo_core::runtime
