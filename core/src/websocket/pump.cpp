// The pump of an upgraded link: a reader task turns WebSocket messages into lines on the pipe,
// the pump task itself turns the session's lines into messages. Both run on one strand, so the
// connection sees at most one read and one write at a time, as Beast requires.

#include "base/utf8.hpp"
#include "runtime/timeout.hpp"
#include "websocket/link.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

namespace kivo_core::websocket::detail {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

template <class NextLayer>
struct Link {
  explicit Link(Connection<NextLayer> c) : connection(std::move(c)) {}
  Connection<NextLayer> connection;
};

// Messages to lines. Pings and pongs are answered and skipped inside the read; a close message,
// the end of the connection or any read error (an oversized message among them) shuts down the
// pipe's sending direction, so the session reads end of stream. A refused message ends the read
// only once the connection is torn down, which takes at most the close limit; the socket is
// closed by then.
template <class NextLayer>
asio::awaitable<void> read_messages(std::shared_ptr<Link<NextLayer>> link, runtime::WriteHalf to_session) {
  beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    auto [ec, n] = co_await link->connection.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    const auto* data = static_cast<const char*>(buffer.data().data());
    if (n == 0 || data[n - 1] != '\n') {
      auto room = buffer.prepare(2);
      static_cast<char*>(room.data())[0] = '\r';
      static_cast<char*>(room.data())[1] = '\n';
      buffer.commit(2);
    }
    // Most messages fit the pipe at once: only the bytes that do not wait for room.
    error_code write_ec;
    buffer.consume(to_session.write_now(buffer.data(), write_ec));
    if (write_ec) co_return;
    if (buffer.size() == 0) continue;
    std::tie(write_ec, std::ignore) =
        co_await asio::async_write(to_session, buffer.data(), asio::as_tuple(asio::use_awaitable));
    if (write_ec) co_return;
  }
  co_await to_session.async_shutdown(asio::as_tuple(asio::use_awaitable));
}

void trim_line_end(std::string& line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
}

// A whole line that is already read, as next_line gives it, without a wait; false when more
// must be read first.
bool buffered_line(runtime::BufferedReader& reader, std::string& line) {
  const std::string_view chunk = reader.buffered();
  const auto lf = chunk.find('\n');
  if (lf == std::string_view::npos) return false;
  line.assign(chunk.substr(0, lf + 1));
  reader.consume(lf + 1);
  trim_line_end(line);
  return true;
}

// One line from the session, CR and LF bytes at its end removed. False at end of stream (or a
// read error) with nothing read; bytes without a line feed before the end form a last line.
asio::awaitable<bool> next_line(runtime::BufferedReader& reader, std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    if (reader.buffered().empty()) {
      if (co_await reader.fill()) break;
    }
    const std::string_view chunk = reader.buffered();
    any = true;
    const auto lf = chunk.find('\n');
    if (lf == std::string_view::npos) {
      line.append(chunk);
      reader.consume(chunk.size());
      continue;
    }
    line.append(chunk.substr(0, lf + 1));
    reader.consume(lf + 1);
    break;
  }
  trim_line_end(line);
  co_return any;
}

// The time limit of every send, kept by one timer for the whole pump: each send notes when it
// is due, and the timer, moved only when it fires, cancels a send still under way by then. A
// message costs a clock read instead of a timer and a race of its own.
class SendLimit {
 public:
  SendLimit(const asio::any_io_executor& executor, Clock::duration limit)
      : state_(std::make_shared<State>(executor, limit)) {
    asio::co_spawn(executor, watch(state_), asio::detached);
  }
  ~SendLimit() {
    state_->stopped = true;
    state_->timer.cancel();
  }
  SendLimit(const SendLimit&) = delete;
  SendLimit& operator=(const SendLimit&) = delete;

  // A send starts now; the answer is the slot to bind it to.
  asio::cancellation_slot begin() {
    state_->due = Clock::now() + state_->limit;
    state_->sending = true;
    return state_->signal.slot();
  }
  void end() { state_->sending = false; }

 private:
  struct State {
    State(const asio::any_io_executor& executor, Clock::duration l) : timer(executor), limit(l) {}
    asio::steady_timer timer;
    asio::cancellation_signal signal;
    Clock::duration limit;
    Clock::time_point due;
    bool sending = false;
    bool stopped = false;
  };

  static asio::awaitable<void> watch(std::shared_ptr<State> state) {
    for (;;) {
      state->timer.expires_at(state->sending ? state->due : Clock::now() + state->limit);
      (void)co_await state->timer.async_wait(asio::as_tuple(asio::use_awaitable));
      if (state->stopped) co_return;
      if (state->sending && Clock::now() >= state->due) {
        state->sending = false;
        state->signal.emit(asio::cancellation_type::all);
      }
    }
  }

  std::shared_ptr<State> state_;
};

template <class NextLayer>
asio::awaitable<void> pump(std::shared_ptr<Link<NextLayer>> link, runtime::Stream pipe_end, Mode mode, Limits limits) {
  auto [from_session, to_session] = std::move(pipe_end).split();
  const auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, read_messages(link, std::move(to_session)), asio::detached);

  auto& connection = link->connection;
  connection.binary(mode == Mode::Binary);
  // Our close waits at most the close limit for the server's answer; the wait for the peer to
  // hang up afterwards is bounded by the connection's own teardown (link.hpp).
  beast::websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = limits.close;
  timeouts.idle_timeout = beast::websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  connection.set_option(timeouts);
  runtime::BufferedReader reader(std::move(from_session));
  std::string line;
  std::string text;
  SendLimit send_limit(executor, limits.send);
  for (;;) {
    // (co_await kept out of the condition: GCC 12 mishandles it beside a short-circuit.)
    bool got = buffered_line(reader, line);
    if (!got) got = co_await next_line(reader, line);
    if (!got) break;
    std::string_view payload = line;
    if (mode == Mode::Text && !utf8::valid(line)) {
      text = utf8::lossy(line);
      payload = text;
    }
    // With another whole line already read, this message waits to leave together with it.
    const std::string_view rest = reader.buffered();
    connection.next_layer().gather(std::memchr(rest.data(), '\n', rest.size()) != nullptr);
    auto [ec, n] = co_await connection.async_write(
        asio::buffer(payload.data(), payload.size()),
        asio::bind_cancellation_slot(send_limit.begin(), asio::as_tuple(asio::use_awaitable)));
    send_limit.end();
    if (ec) break;
  }
  connection.next_layer().gather(false);

  // Close while the reader may still wait for a message: the reader then takes the server's
  // close reply. Afterwards nothing is left for the reader to do; closing the pipe end and the
  // socket ends whatever it still waits for.
  auto close = [&]() -> asio::awaitable<error_code> {
    auto [ec] = co_await connection.async_close(beast::websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
    co_return ec;
  };
  (void)co_await runtime::with_timeout(limits.close, close());
  reader.half().close();
  error_code ignored;
  beast::get_lowest_layer(connection).close(ignored);
}

template <class NextLayer>
void start(Connection<NextLayer> connection, runtime::Stream pipe_end, Mode mode, Limits limits) {
  // The pump gathers a run of messages into one write itself; the kernel holding back the last
  // small write of a run until the server acknowledges the one before would only delay it.
  boost::system::error_code ignored;
  beast::get_lowest_layer(connection).set_option(asio::ip::tcp::no_delay(true), ignored);
  auto strand = asio::make_strand(connection.get_executor());
  auto link = std::make_shared<Link<NextLayer>>(std::move(connection));
  asio::co_spawn(strand, pump(std::move(link), std::move(pipe_end), mode, limits), asio::detached);
}

}  // namespace

void start_pump(Connection<runtime::TcpSocket> connection, runtime::Stream pipe_end, Mode mode, Limits limits) {
  start(std::move(connection), std::move(pipe_end), mode, limits);
}

void start_pump(Connection<runtime::TlsSocket> connection, runtime::Stream pipe_end, Mode mode, Limits limits) {
  start(std::move(connection), std::move(pipe_end), mode, limits);
}

}  // namespace kivo_core::websocket::detail
