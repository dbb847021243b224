/*
 * Opens a plain TCP connection to a port on the loopback address and hands back its reading and
 * writing halves, each owned by the returned Link.
 */
#pragma once
// A registration link to the scripted server: a TCP socket split into the session's line feed
// and writer.

#include "irc/session/line_feed.hpp"
#include "runtime/stream.hpp"
#include "runtime/stream_sockets.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <memory>

namespace session_test {

namespace asio = boost::asio;

struct Link {
  std::unique_ptr<kivo_core::irc::LineFeed> lines;
  std::unique_ptr<kivo_core::runtime::WriteHalf> writer;
};

inline asio::awaitable<Link> open_link(asio::any_io_executor ex, std::uint16_t port) {
  asio::ip::tcp::socket socket(ex);
  // The error comes back as a value and not as an exception. EXPECT is used because the ASSERT
  // macros contain a plain return, which a coroutine does not allow, so a failed connect is
  // reported and the code carries on.
  auto [ec] = co_await socket.async_connect({asio::ip::address_v4::loopback(), port}, asio::as_tuple(asio::use_awaitable));
  EXPECT_FALSE(ec) << ec.message();
  auto [read_half, write_half] = kivo_core::runtime::make_tcp_stream(std::move(socket)).split();
  Link link;
  link.lines = std::make_unique<kivo_core::irc::LineFeed>(ex, kivo_core::runtime::BufferedReader(std::move(read_half)));
  link.writer = std::make_unique<kivo_core::runtime::WriteHalf>(std::move(write_half));
  co_return link;
}

}  // namespace session_test
