#pragma once
// A scripted peer on a loopback port for transport tests: it accepts one connection and plays
// its script step by step, so a test reads like the wire. It serves as a fake proxy (and, after
// the handshake, as the server behind it) and as a plain fake server.
//
//   FakeProxy proxy(ctx.get_executor());
//   proxy.expect(greeting).send(choice).take(39).send(reply).start();
//
// The peer runs on the given executor; the test runs the io_context until its own coroutine and
// the script have ended.

#include <boost/asio/any_io_executor.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_testing {

class FakeProxy {
 public:
  // Listens on `address` ("127.0.0.1" or "::1") on a free port.
  explicit FakeProxy(boost::asio::any_io_executor executor, std::string_view address = "127.0.0.1");
  ~FakeProxy();
  FakeProxy(const FakeProxy&) = delete;
  FakeProxy& operator=(const FakeProxy&) = delete;

  // Reads exactly these bytes; other bytes are a failure and end the script.
  FakeProxy& expect(std::string bytes);
  // Reads `count` bytes, whatever they are (kept in received()).
  FakeProxy& take(std::size_t count);
  FakeProxy& send(std::string bytes);
  // Reads until the client goes away, answering nothing: a stalled peer.
  FakeProxy& drain();
  // Accepts one connection and plays the script; the connection closes at its end.
  void start();

  [[nodiscard]] std::uint16_t port() const;
  // Every byte read from the client.
  [[nodiscard]] const std::string& received() const;
  // What went wrong on the peer's side: unexpected bytes, a connection that never came.
  [[nodiscard]] const std::vector<std::string>& failures() const;
  // The whole script was played.
  [[nodiscard]] bool finished() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A loopback port on which nothing listens (bound and released at once).
[[nodiscard]] std::uint16_t closed_port(std::string_view address = "127.0.0.1");

// Readable bytes: printable ASCII as is, everything else as \xNN.
[[nodiscard]] std::string escaped(std::string_view bytes);

}  // namespace kivo_testing
