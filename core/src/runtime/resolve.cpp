#include "runtime/resolve.hpp"

#include "runtime/oneshot.hpp"

#include <boost/asio/io_context.hpp>

#include <charconv>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace kivo_core::runtime {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

LookupResult system_lookup(const std::string& host, std::uint16_t port) {
  asio::io_context context;  // never run: the lookup below blocks instead
  tcp::resolver resolver(context);
  char digits[8];
  const auto end = std::to_chars(digits, digits + sizeof digits, port).ptr;
  boost::system::error_code ec;
  const auto results = resolver.resolve(host, std::string(digits, end), tcp::resolver::numeric_service, ec);
  if (ec) return ec;
  Endpoints endpoints;
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  return endpoints;
}

asio::awaitable<LookupResult> resolve(std::string host, std::uint16_t port, std::shared_ptr<const Lookup> lookup) {
  auto channel = detached_oneshot<LookupResult>();
  // The thread owns everything it touches; the waiting task may be gone when it ends.
  try {
    std::thread([host = std::move(host), port, lookup = std::move(lookup), reply = std::move(channel.first)]() mutable {
      try {
        reply.send(lookup && lookup->find ? lookup->find(host, port) : system_lookup(host, port));
      } catch (...) {
        // A lookup that throws is answered like a failed one: the reply goes unanswered.
      }
    }).detach();
  } catch (const std::system_error& e) {
    co_return boost::system::error_code(e.code());  // no thread to be had
  }
  auto answer = co_await channel.second.receive();
  if (!answer) {
    if (answer.error() == asio::error::operation_aborted) co_return answer.error();
    co_return boost::system::error_code(asio::error::host_not_found);
  }
  co_return std::move(*answer);
}

}  // namespace kivo_core::runtime
