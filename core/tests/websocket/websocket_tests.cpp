/*
 * Runs the client side of the WebSocket link against a scripted server on the same executor and
 * checks how a byte stream of lines maps to messages. In a typical test a script goes to
 * `server.serve`, `connect` opens TCP and performs the upgrade, and the resulting stream is split
 * into a reading and a writing half. The script and the test body share locals captured by
 * reference, such as `received`, so those must live until the script is done with them. Checks are
 * EXPECT followed by `co_return`, because gtest's ASSERT macros use a plain `return`, which a
 * coroutine can't contain.
 */
#include "websocket/upgrade.hpp"

#include "runtime/errors.hpp"
#include "testing/async_test.hpp"
#include "ws_test_server.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace websocket = kivo_core::websocket;
using boost::system::error_code;
using kivo_core::Result;
using kivo_core::runtime::ReadHalf;
using kivo_core::runtime::Stream;
using kivo_core::runtime::WriteHalf;
using kivo_testing::run_async;
using ws_test::Answer;
using ws_test::Server;
using ws_test::ServerSocket;
using namespace std::chrono_literals;

// Opens TCP to the server's loopback port and gives the socket to the upgrade. A failed TCP
// connect throws, since it uses plain `use_awaitable`, while a failed upgrade comes back as the
// error of the Result, so the tests can inspect it.
asio::awaitable<Result<Stream, websocket::UpgradeError>> connect(Server& server, std::string path = "/",
                                                                  websocket::Limits limits = {}) {
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  co_await socket.async_connect({asio::ip::address_v4::loopback(), server.port()}, asio::use_awaitable);
  co_return co_await websocket::upgrade(std::move(socket), "127.0.0.1", server.port(), std::move(path), limits);
}

// Everything the session end reads until end of stream (or an error).
asio::awaitable<std::string> read_to_end(ReadHalf& half) {
  std::string out;
  char chunk[4096];
  for (;;) {
    auto [ec, n] = co_await half.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    // Append before looking at `ec`, so bytes that arrive together with an error are kept. End of
    // stream and a real error both just end the loop; the caller can't tell them apart from the
    // result.
    out.append(chunk, n);
    if (ec) break;
  }
  co_return out;
}

// Waits for exactly `size` bytes unless the stream ends first. The string is then cut to what
// really arrived, so a short read shows up in a comparison as missing text and not as trailing
// NULs.
asio::awaitable<std::string> read_exactly(ReadHalf& half, std::size_t size) {
  std::string out(size, '\0');
  auto [ec, n] = co_await asio::async_read(half, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
  out.resize(n);
  co_return out;
}

// `text` is taken by value so that the bytes live in this coroutine's frame until the whole write
// has completed; `asio::buffer` only points at them.
asio::awaitable<void> write(WriteHalf& half, std::string text) {
  co_await asio::async_write(half, asio::buffer(text), asio::use_awaitable);
}

TEST(WebSocket, TextSubprotocolCarriesLinesBothWays) {
  run_async([](asio::any_io_executor ex) -> asio::awaitable<void> {
    Server server(ex);
    std::vector<ws_test::Message> received;
    server.serve({.protocol = "text.ircv3.net"}, [&](ServerSocket& ws) -> asio::awaitable<void> {
      co_await ws.async_ping({}, asio::use_awaitable);  // skipped by the client
      co_await ws_test::send_message(ws, "PING :x", false);
      co_await ws_test::send_message(ws, "A\r\n", false);
      co_await ws_test::send_message(ws, "B\n", true);
      co_await ws_test::send_message(ws, "C\r\nD", false);  // several lines pass unchanged
      for (int i = 0; i < 3; ++i) {
        auto m = co_await ws_test::read_message(ws);
        if (!m) co_return;
        received.push_back(*m);
      }
    });
    auto link = co_await connect(server, "/irc?x=1");
    // The streamed text is evaluated only when the check fails, so `error()` isn't touched on a
    // link that succeeded.
    EXPECT_TRUE(link.has_value()) << link.error().display();
    if (!link) co_return;
    auto [in, out] = std::move(*link).split();
    // The 20 bytes are 9 + 3 + 2 + 6. CR LF is added after "PING :x" and after the final "D",
    // which lack a line feed, while "A\r\n" and "B\n" already end in one and stay as they are,
    // even with a bare LF.
    EXPECT_EQ(co_await read_exactly(in, 20), "PING :x\r\nA\r\nB\nC\r\nD\r\n");
    // One write holding three lines. The middle one has two bytes that can't occur in UTF-8, and
    // each becomes its own U+FFFD, three bytes long, because a text message must be valid UTF-8.
    co_await write(out, "PRIVMSG #a :hi\r\n\xFF\xFEok\r\nlast");
    co_await out.async_shutdown(asio::use_awaitable);
    EXPECT_EQ(co_await read_to_end(in), "");  // the pump closed the link after our end of stream
    EXPECT_EQ(received.size(), 3u);
    // EXPECT records a failure and goes on, so this guard is what keeps the indexing below within
    // bounds.
    if (received.size() != 3) co_return;
    EXPECT_EQ(received[0].payload, "PRIVMSG #a :hi");
    EXPECT_FALSE(received[0].binary);
    EXPECT_EQ(received[1].payload, "\xEF\xBF\xBD\xEF\xBF\xBDok");  // invalid UTF-8 replaced
    EXPECT_EQ(received[2].payload, "last");  // no line feed before the end: still a line
    EXPECT_EQ(server.seen().target, "/irc?x=1");
    EXPECT_EQ(server.seen().host, "127.0.0.1:" + std::to_string(server.port()));
    // Both subprotocols are offered, binary first, yet the server's choice of the second one was
    // accepted above.
    EXPECT_EQ(server.seen().offered, "binary.ircv3.net, text.ircv3.net");
  });
}

TEST(WebSocket, BinarySubprotocolSendsBytesAsTheyAre) {
  run_async([](asio::any_io_executor ex) -> asio::awaitable<void> {
    Server server(ex);
    std::vector<ws_test::Message> received;
    error_code end;
    server.serve({.protocol = "binary.ircv3.net"}, [&](ServerSocket& ws) -> asio::awaitable<void> {
      for (;;) {
        // `end` is overwritten by every read, so after the loop it holds the code of the read that
        // failed.
        auto m = co_await ws_test::read_message(ws, &end);
        if (!m) co_return;
        received.push_back(*m);
      }
    });
    auto link = co_await connect(server);
    EXPECT_TRUE(link.has_value());
    if (!link) co_return;
    {
      auto [in, out] = std::move(*link).split();
      // Split at each LF this gives "a\r", "\r" and "\xFF\r\r". With the trailing CRs removed they
      // leave as "a", an empty message and the single byte 0xFF, which binary messages carry
      // without replacement.
      co_await write(out, "a\r\n\r\n\xFF\r\r\n");
    }  // dropping the session end closes the WebSocket
    // With both halves gone there is nothing left to await, so the timer gives the server's script
    // time to read the three messages and the close before `received` and `end` are examined.
    asio::steady_timer settle(ex, 200ms);
    co_await settle.async_wait(asio::use_awaitable);
    EXPECT_EQ(received.size(), 3u);
    if (received.size() != 3) co_return;
    EXPECT_EQ(received[0].payload, "a");
    EXPECT_TRUE(received[0].binary);
    EXPECT_EQ(received[1].payload, "");  // an empty line is still a message
    EXPECT_EQ(received[2].payload, "\xFF");  // every trailing CR and LF removed
    EXPECT_EQ(end, boost::beast::websocket::error::closed);  // a clean close
  });
}

// Lines that reach the pump together leave as one message each, in order, also when together
// they pass what the pump holds back for one socket write; the link stays usable afterwards.
TEST(WebSocket, ARunOfLinesLeavesAsOneMessageEachInOrder) {
  run_async([](asio::any_io_executor ex) -> asio::awaitable<void> {
    Server server(ex);
    std::vector<std::string> received;
    server.serve({.protocol = "binary.ircv3.net"}, [&](ServerSocket& ws) -> asio::awaitable<void> {
      for (;;) {
        auto m = co_await ws_test::read_message(ws);
        if (!m) co_return;
        received.push_back(m->payload);
        // The answer to "last" is the signal that everything before it has been read, so the test
        // needs no timer before comparing the lists.
        if (m->payload == "last") co_await ws.async_write(asio::buffer(std::string_view("PONG :done")), asio::use_awaitable);
      }
    });
    auto link = co_await connect(server);
    EXPECT_TRUE(link.has_value());
    if (!link) co_return;
    auto [in, out] = std::move(*link).split();
    std::vector<std::string> sent;
    std::string run;
    for (int i = 0; i < 3000; ++i) {
      // Six of the 3000 lines (7, 507, 1007, up to 2507) get 12000 extra bytes, so the run mixes
      // many short messages with a few large ones.
      sent.push_back("PRIVMSG #c :line " + std::to_string(i) + (i % 500 == 7 ? std::string(12000, 'x') : ""));
      run += sent.back() + "\r\n";
    }
    sent.emplace_back("last");
    run += "last\r\n";
    co_await write(out, run);
    // "PONG :done" is 10 bytes, and the added CR LF makes 12.
    EXPECT_EQ(co_await read_exactly(in, 12), "PONG :done\r\n");
    EXPECT_EQ(received, sent);
  });
}

TEST(WebSocket, RefusalsByStatusAndSubprotocol) {
  struct Case {
    Answer answer;
    websocket::Refused refused;
    bool final;
  };
  // Each row pairs a server answer with the refusal expected and with what `is_final` must say.
  // Any status but 101 is a refusal, so even 200 counts. The last row names both offered
  // subprotocols at once, which is refused because an answer has to pick a single one.
  const Case cases[] = {
      {{.refuse_status = 404}, websocket::Refused::status(404), true},
      {{.refuse_status = 429}, websocket::Refused::status(429), false},
      {{.refuse_status = 503}, websocket::Refused::status(503), false},
      {{.refuse_status = 200}, websocket::Refused::status(200), false},
      {{}, websocket::Refused::subprotocol(), true},                         // no subprotocol named
      {{.protocol = "chat.example"}, websocket::Refused::subprotocol(), true},  // one never offered
      {{.protocol = "binary.ircv3.net, text.ircv3.net"}, websocket::Refused::subprotocol(), true},
  };
  for (const Case& c : cases) {
    run_async([&](asio::any_io_executor ex) -> asio::awaitable<void> {
      Server server(ex);
      server.serve(c.answer);
      auto link = co_await connect(server);
      EXPECT_FALSE(link.has_value());
      if (link) co_return;
      EXPECT_NE(link.error().refused(), nullptr) << link.error().display();
      // `refused()` is null when the error is not a refusal, so it is checked before it is
      // dereferenced.
      if (!link.error().refused()) co_return;
      EXPECT_EQ(*link.error().refused(), c.refused) << link.error().display();
      EXPECT_EQ(link.error().is_final(), c.final) << link.error().display();
    });
  }
}

// The server reads the request and then stays silent, so only the 100 ms handshake limit can end
// the wait. The bound of 2 s is loose on purpose of slow machines; it only shows that the limit
// took effect.
TEST(WebSocket, StalledHandshakeEndsAtItsLimit) {
  run_async([](asio::any_io_executor ex) -> asio::awaitable<void> {
    Server server(ex);
    server.serve({.stall = true});
    const auto start = std::chrono::steady_clock::now();
    auto link = co_await connect(server, "/", {.handshake = 100ms});
    EXPECT_FALSE(link.has_value());
    if (link) co_return;
    EXPECT_EQ(link.error().display(), "deadline has elapsed");
    EXPECT_FALSE(link.error().is_final());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  });
}

TEST(WebSocket, MessagesUpToTheLimitPassLongerOnesEndTheLink) {
  for (const bool text : {false, true}) {
    run_async([&](asio::any_io_executor ex) -> asio::awaitable<void> {
      Server server(ex);
      server.serve({.protocol = "binary.ircv3.net"}, [&](ServerSocket& ws) -> asio::awaitable<void> {
        // The limit is inclusive: `message_limit` bytes pass, one more ends the link. The loop
        // repeats this with binary and with text frames, both under the binary subprotocol.
        co_await ws_test::send_message(ws, std::string(websocket::message_limit, 'x'), !text);
        co_await ws_test::send_message(ws, std::string(websocket::message_limit + 1, 'y'), !text);
        // `send_message` returns its error and doesn't throw, so the script carries on even if the
        // client has already dropped the link.
        co_await ws_test::send_message(ws, "never", !text);
        (void)co_await ws_test::read_message(ws);
      });
      auto link = co_await connect(server);
      EXPECT_TRUE(link.has_value());
      if (!link) co_return;
      auto [in, out] = std::move(*link).split();
      // Only the first message may arrive: not a part of the oversized one, and nothing sent after
      // it.
      EXPECT_EQ(co_await read_to_end(in), std::string(websocket::message_limit, 'x') + "\r\n");
    });
  }
}

TEST(WebSocket, OverLongFrameIsRefusedBeforeItsPayload) {
  // A frame header announcing 1 MiB: the client gives up at the header, without waiting for
  // (or buffering) the payload that never comes. The peer then reads on but never hangs up; the
  // link is let go after the close limit: the session reads end of stream and the socket closes.
  run_async([](asio::any_io_executor ex) -> asio::awaitable<void> {
    Server server(ex);
    std::string after_header;
    bool hung_up = false;
    server.serve({.protocol = "text.ircv3.net"}, [&](ServerSocket& ws) -> asio::awaitable<void> {
      // 0x82 is a final binary frame. 127 says that the length follows as eight big-endian bytes,
      // here 0x100000, which is 1048576. The mask bit is clear, as it must be from a server.
      const unsigned char header[] = {0x82, 127, 0, 0, 0, 0, 0, 0x10, 0, 0};
      // Written to the socket beneath the WebSocket layer, because Beast would send the payload
      // along with its header.
      co_await asio::async_write(ws.next_layer(), asio::buffer(header), asio::use_awaitable);
      char chunk[256];
      for (;;) {
        // Reading raw bytes captures the client's frames undecoded, and also leaves its close
        // frame unanswered. A read through `ws` would reply to it, and the close limit would never
        // come into play.
        auto [ec, n] = co_await ws.next_layer().async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        after_header.append(chunk, n);
        if (ec) break;
      }
      hung_up = true;
      co_await server.hold();
    });
    auto link = co_await connect(server, "/", {.close = 200ms});
    EXPECT_TRUE(link.has_value());
    if (!link) co_return;
    auto [in, out] = std::move(*link).split();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(co_await read_to_end(in), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // The session can see end of stream before the socket is closed, so poll for up to 100 × 20 ms
    // = 2 s. Each wait also lets the server's coroutine run and set the flag.
    for (int i = 0; i < 100 && !hung_up; ++i) {
      asio::steady_timer tick(ex, 20ms);
      co_await tick.async_wait(asio::use_awaitable);
    }
    EXPECT_TRUE(hung_up);  // our side closed the socket without the session doing anything
    // What came before: one masked close frame with the status 1009 (message too big).
    EXPECT_EQ(after_header.size(), 8u);
    if (after_header.size() >= 2) {
      // Eight bytes are two of header, four of mask and two of status. 0x88 is a final close
      // frame, and 0x82 is the mask bit with a payload length of 2.
      EXPECT_EQ(static_cast<unsigned char>(after_header[0]), 0x88u);
      EXPECT_EQ(static_cast<unsigned char>(after_header[1]), 0x82u);
    }
  });
}

TEST(WebSocket, ServerCloseGivesEndOfStreamAfterBufferedLines) {
  run_async([](asio::any_io_executor ex) -> asio::awaitable<void> {
    Server server(ex);
    server.serve({.protocol = "text.ircv3.net"}, [&](ServerSocket& ws) -> asio::awaitable<void> {
      co_await ws_test::send_message(ws, "ERROR :bye", false);
      // `async_close` completes once the client has replied with its own close frame. The line
      // sent before it must still reach the session ahead of the end of stream.
      co_await ws.async_close(boost::beast::websocket::close_code::normal, asio::use_awaitable);
    });
    auto link = co_await connect(server);
    EXPECT_TRUE(link.has_value());
    if (!link) co_return;
    auto [in, out] = std::move(*link).split();
    EXPECT_EQ(co_await read_to_end(in), "ERROR :bye\r\n");
  });
}

TEST(WebSocket, PeerThatStopsReadingEndsTheLinkAfterTheSendLimit) {
  run_async([](asio::any_io_executor ex) -> asio::awaitable<void> {
    Server server(ex);
    server.serve({.protocol = "binary.ircv3.net"}, [&](ServerSocket&) -> asio::awaitable<void> {
      co_await server.hold();  // never reads
    });
    auto link = co_await connect(server, "/", {.send = 200ms, .close = 100ms});
    EXPECT_TRUE(link.has_value());
    if (!link) co_return;
    auto [in, out] = std::move(*link).split();
    const std::string line = std::string(16000, 'z') + "\r\n";
    error_code ec;
    const auto start = std::chrono::steady_clock::now();
    // The first writes succeed while the buffers on the way still have room. Once they are full, a
    // send makes no progress for 200 ms, the link ends, and the session's next write reports a
    // broken pipe. The 10 s bound stops the loop if that error never comes.
    while (!ec && std::chrono::steady_clock::now() - start < 10s) {
      auto [e, n] = co_await asio::async_write(out, asio::buffer(line), asio::as_tuple(asio::use_awaitable));
      ec = e;
    }
    EXPECT_EQ(ec, asio::error::broken_pipe);
    EXPECT_EQ(co_await read_to_end(in), "");
  });
}

}  // namespace
