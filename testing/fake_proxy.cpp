/*
 * Builder calls append steps to a script in a shared state, and start() spawns one coroutine that
 * accepts a single client and walks the steps in order. The coroutine holds its own reference to
 * that state, so it may outlive the FakeProxy. The constructor already listens, which makes port()
 * usable before start(). Nothing is locked: finish the script before the coroutine runs, and read
 * the results on the executor's thread or after it has stopped.
 */
#include "testing/fake_proxy.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>

namespace kivo_testing {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Errors come back as a value beside the result instead of being thrown, so play() can record them
// and end the script itself.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct Step {
  enum class Kind { expect, take, send, drain } kind;
  std::string bytes;
  std::size_t count = 0;
};

}  // namespace

struct FakeProxy::State {
  explicit State(const asio::any_io_executor& ex) : acceptor(ex) {}
  tcp::acceptor acceptor;
  std::vector<Step> script;
  std::string received;
  std::vector<std::string> failures;
  bool finished = false;
  std::uint16_t port = 0;
};

namespace {

// An early co_return leaves `finished` false. The socket is local to the coroutine, so every way
// out closes the connection.
asio::awaitable<void> play(std::shared_ptr<FakeProxy::State> s) {
  auto [accept_ec, socket] = co_await s->acceptor.async_accept(use_tuple);
  if (accept_ec) {
    s->failures.push_back("accept: " + accept_ec.message());
    co_return;
  }
  // With the listener closed, a second client is refused instead of waiting in the backlog for an
  // accept that never comes.
  s->acceptor.close();
  for (const Step& step : s->script) {
    switch (step.kind) {
      case Step::Kind::expect:
      case Step::Kind::take: {
        const std::size_t count = step.kind == Step::Kind::expect ? step.bytes.size() : step.count;
        std::string got(count, '\0');
        // async_read ends when the buffer is full or on an error, so a short `n` comes with `ec`.
        // If "abcd" is expected and the client closes after "ab", `got` shrinks to "ab" and is
        // reported as a mismatch along with the read error.
        auto [ec, n] = co_await asio::async_read(socket, asio::buffer(got), use_tuple);
        got.resize(n);
        s->received += got;
        if (step.kind == Step::Kind::expect && got != step.bytes) {
          s->failures.push_back("expected \"" + escaped(step.bytes) + "\", got \"" + escaped(got) + "\"" +
                                (ec ? " (" + ec.message() + ")" : std::string()));
          co_return;
        }
        // Only a short take gets here with an error; a short expect has already ended as a
        // mismatch.
        if (ec) {
          s->failures.push_back("read: " + ec.message());
          co_return;
        }
        break;
      }
      case Step::Kind::send: {
        auto [ec, n] = co_await asio::async_write(socket, asio::buffer(step.bytes), use_tuple);
        (void)n;
        // A client that gave up early is what some tests want; the script simply ends.
        if (ec) co_return;
        break;
      }
      case Step::Kind::drain: {
        std::array<char, 4096> buffer;
        for (;;) {
          auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), use_tuple);
          s->received.append(buffer.data(), n);
          // The client's leaving is the normal end of this step, so it is no failure and the
          // script goes on.
          if (ec) break;
        }
        break;
      }
    }
  }
  s->finished = true;
}

}  // namespace

FakeProxy::FakeProxy(asio::any_io_executor executor, std::string_view address)
    : state_(std::make_shared<State>(executor)) {
  const tcp::endpoint endpoint(asio::ip::make_address(address), 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  // Port 0 let the system choose, so the real number is known only after the bind.
  state_->port = state_->acceptor.local_endpoint().port();
}

FakeProxy::~FakeProxy() = default;

FakeProxy& FakeProxy::expect(std::string bytes) {
  state_->script.push_back({Step::Kind::expect, std::move(bytes)});
  return *this;
}

FakeProxy& FakeProxy::take(std::size_t count) {
  state_->script.push_back({Step::Kind::take, {}, count});
  return *this;
}

FakeProxy& FakeProxy::send(std::string bytes) {
  state_->script.push_back({Step::Kind::send, std::move(bytes)});
  return *this;
}

FakeProxy& FakeProxy::drain() {
  state_->script.push_back({Step::Kind::drain});
  return *this;
}

void FakeProxy::start() { asio::co_spawn(state_->acceptor.get_executor(), play(state_), asio::detached); }

std::uint16_t FakeProxy::port() const { return state_->port; }
const std::string& FakeProxy::received() const { return state_->received; }
const std::vector<std::string>& FakeProxy::failures() const { return state_->failures; }
bool FakeProxy::finished() const { return state_->finished; }

std::uint16_t closed_port(std::string_view address) {
  asio::io_context context;
  tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address(address), 0));
  // The number is read before the local acceptor is destroyed, which then releases the port.
  return acceptor.local_endpoint().port();
}

std::string escaped(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    // Where char is signed, bytes from 0x80 up would be negative and break the range test and the
    // digit lookup. A backslash is escaped as well (\x5c), so it can't be confused with the start
    // of an escape.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out.push_back(c);
    } else {
      out += "\\x";
      out.push_back(digits[b >> 4]);
      out.push_back(digits[b & 0x0F]);
    }
  }
  return out;
}

}  // namespace kivo_testing
