/*
 * Plays the server side of scripted IRC conversations, over TCP or TLS, as coroutines on one
 * background thread. The constructor binds the acceptors, spawns an accept loop for each and then
 * starts the thread; an accepted connection takes the script with its own number and runs it step
 * by step, after the handshake when TLS is on. The test thread adds scripts and reads results
 * under one mutex, which also guards the lines, failures and positions the coroutines write. A
 * script must be added before its connection is accepted. finish() sleeps on a condition variable
 * that a connection signals when its script ends or stalls.
 */
#include "testing/fake_irc_server.hpp"

#include "runtime/timeout.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace kivo_testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

Step expect(std::string line) { return {Step::Kind::Expect, std::move(line)}; }
Step expect_match(std::string pattern) { return {Step::Kind::ExpectMatch, std::move(pattern)}; }
Step expect_eventually(std::string pattern) { return {Step::Kind::ExpectEventually, std::move(pattern)}; }
// The CR LF is added here, so the runner can write Send and SendRaw steps with the same code;
// describe() takes it off again.
Step send(std::string line) { return {Step::Kind::Send, std::move(line) + "\r\n"}; }
Step send_raw(std::string bytes) { return {Step::Kind::SendRaw, std::move(bytes)}; }
Step pause(std::chrono::milliseconds duration) { return {Step::Kind::Pause, {}, duration}; }
Step stall() { return {Step::Kind::Stall}; }
// The gap travels in the step's `duration`, the field pause() also uses.
Step flood(std::function<std::string(std::size_t)> pieces, std::chrono::milliseconds gap) {
  return {Step::Kind::Flood, {}, gap, std::move(pieces)};
}
Step close() { return {Step::Kind::Close}; }
Step drop() { return {Step::Kind::Drop}; }
Step expect_closed() { return {Step::Kind::ExpectClosed}; }
Step handshake_fails() { return {Step::Kind::HandshakeFails}; }

namespace {

// The whole text must match, not just a part of it. A '*' in the pattern is always a wildcard, so
// there is no way to ask for a literal star.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative '*' matching with backtracking to the last star.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lets the last star swallow one more byte and tries again from there. With "*ab" on "aab",
      // the star first takes nothing, 'a' matches, then 'b' fails against the second 'a'; the star
      // takes the first 'a' and "ab" matches the rest. Only the last star needs retrying, since an
      // earlier one taking more could not help.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars were skipped because they may match nothing: "abc*" accepts "abc". Anything
  // else left in the pattern means the text ended too soon.
  return p == pattern.size();
}

std::string describe(const Step& step) {
  switch (step.kind) {
    case Step::Kind::Expect: return "expect \"" + step.text + "\"";
    case Step::Kind::ExpectMatch: return "expect_match \"" + step.text + "\"";
    case Step::Kind::ExpectEventually: return "expect_eventually \"" + step.text + "\"";
    // Drops the two bytes of CR LF that send() appended, so that messages stay on one line.
    case Step::Kind::Send: return "send \"" + step.text.substr(0, step.text.size() - 2) + "\"";
    case Step::Kind::SendRaw: return "send_raw";
    case Step::Kind::Pause: return "pause";
    case Step::Kind::Stall: return "stall";
    case Step::Kind::Close: return "close";
    case Step::Kind::Drop: return "drop";
    case Step::Kind::ExpectClosed: return "expect_closed";
    case Step::Kind::HandshakeFails: return "handshake_fails";
    case Step::Kind::Flood: return "flood";
  }
  // Reached only by a value outside the enumerators, as the switch returns for each of them.
  return "step";
}

// These two overloads let run_script() be one template for both stream types and still reach the
// TCP socket, which it needs to reset or test the connection.
tcp::socket& raw_socket(tcp::socket& s) { return s; }
tcp::socket& raw_socket(asio::ssl::stream<tcp::socket>& s) { return s.next_layer(); }

}  // namespace

// Lives on the heap at a fixed address, because the server thread and the coroutines hold pointers
// and references into it.
struct FakeIrcServer::Impl {
  Options options;
  std::optional<asio::ssl::context> tls;
  // Run by a single thread, so the handlers of one connection never overlap and need no strand. It
  // is declared before the acceptors so that it outlives them on destruction.
  asio::io_context io;
  std::vector<tcp::acceptor> acceptors;  // one per address of the host name, all on one port
  std::thread thread;

  // Guards the members below it, which both threads use. The ones above are set up before the
  // thread starts and need no lock.
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<Step>> scripts;
  std::size_t accepted = 0;
  std::size_t finished = 0;
  std::vector<std::string> failures;
  std::vector<std::vector<std::string>> received;
  std::vector<std::vector<std::chrono::steady_clock::time_point>> received_at;
  std::vector<std::string> position;  // per connection: the step it is at
  std::vector<bool> complete;         // per connection: its script has ended

  // Only notes the failure; the caller has to end the script. Messages count connections from 1,
  // so index 0 at its second step gives: connection 1: step 2 (expect "NICK kivo"): got "NICK
  // other".
  void fail(std::size_t index, const std::string& what) {
    std::lock_guard lock(mutex);
    failures.push_back("connection " + std::to_string(index + 1) + ": " + position[index] + ": " + what);
  }
  void at(std::size_t index, std::size_t step, const Step& s) {
    std::lock_guard lock(mutex);
    position[index] = "step " + std::to_string(step + 1) + " (" + describe(s) + ")";
  }
  void done(std::size_t index) {
    {
      std::lock_guard lock(mutex);
      // A stalled connection reports itself done early and may come here again when serve() ends;
      // counting it twice would let finish() return while another script still runs.
      if (complete[index]) return;
      complete[index] = true;
      ++finished;
    }
    changed.notify_all();
  }
  // Both lists grow under one lock, so entry n of one belongs to entry n of the other. The time is
  // that of the script taking the line up, so a line that comes in during a pause is stamped after
  // it.
  void record(std::size_t index, std::string line) {
    std::lock_guard lock(mutex);
    received[index].push_back(std::move(line));
    received_at[index].push_back(std::chrono::steady_clock::now());
  }

  // The client's next line (without CR LF), or an error: end of stream, reset, or the time-out.
  template <class S>
  asio::awaitable<kivo_core::Result<std::string, error_code>> read_line(S& stream, std::string& pending) {
    for (;;) {
      if (const auto lf = pending.find('\n'); lf != std::string::npos) {
        std::string line = pending.substr(0, lf);
        pending.erase(0, lf + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        co_return line;
      }
      char buffer[4096];
      // The lambda is a named local because its coroutine refers to the captures through it while
      // suspended. as_tuple hands errors back as values instead of throwing them.
      auto read = [&]() -> asio::awaitable<kivo_core::Result<std::size_t, error_code>> {
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        if (ec) co_return ec;
        co_return n;
      };
      auto n = co_await kivo_core::runtime::with_timeout(options.expect_timeout, read());
      if (!n) co_return n.error();
      pending.append(buffer, *n);
    }
  }

  template <class S>
  asio::awaitable<void> run_script(S& stream, std::size_t index, std::vector<Step> script) {
    // Bytes read but not yet used, kept across the steps: a client that sends NICK and USER in one
    // segment fills this once and satisfies two expect steps from it.
    std::string pending;
    auto& socket = raw_socket(stream);
    for (std::size_t i = 0; i < script.size(); ++i) {
      const Step& step = script[i];
      at(index, i, step);
      switch (step.kind) {
        case Step::Kind::Expect:
        case Step::Kind::ExpectMatch: {
          auto line = co_await read_line(stream, pending);
          if (!line) {
            fail(index, line.error().message());
            co_return;
          }
          // Recorded before it is compared, so received() also shows the line that broke the
          // script.
          record(index, *line);
          const bool ok = step.kind == Step::Kind::Expect ? *line == step.text : glob_match(step.text, *line);
          if (!ok) {
            fail(index, "got \"" + *line + "\"");
            co_return;
          }
          break;
        }
        case Step::Kind::ExpectEventually: {
          bool found = false;
          while (!found) {
            auto line = co_await read_line(stream, pending);
            if (!line) {
              fail(index, line.error().message());
              co_return;
            }
            record(index, *line);
            found = glob_match(step.text, *line);
          }
          break;
        }
        case Step::Kind::Send:
        case Step::Kind::SendRaw: {
          auto [ec, n] = co_await asio::async_write(stream, asio::buffer(step.text), asio::as_tuple(asio::use_awaitable));
          if (ec) {
            fail(index, ec.message());
            co_return;
          }
          break;
        }
        case Step::Kind::Pause: {
          // Nothing is read meanwhile; what the client sends waits in the socket for a later step.
          asio::steady_timer timer(io, step.duration);
          co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
          break;
        }
        case Step::Kind::Stall: {
          // Reported before the wait so that finish() does not wait for it. The long timer only
          // keeps the coroutine, and with it the socket, alive until the destructor stops the
          // io_context; steps after a stall are not run.
          done(index);
          asio::steady_timer timer(io, std::chrono::hours(24));
          co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
          co_return;
        }
        case Step::Kind::Close:
          co_await close_orderly(stream);
          break;
        case Step::Kind::Drop: {
          error_code ignored;
          // Lingering for zero seconds makes close() discard unsent data and send a reset instead
          // of the normal end of stream. Going to the TCP socket directly skips the TLS shutdown.
          socket.set_option(asio::socket_base::linger(true, 0), ignored);
          socket.close(ignored);
          break;
        }
        case Step::Kind::ExpectClosed: {
          auto line = co_await read_line(stream, pending);
          if (line) {
            record(index, *line);
            fail(index, "expected the client to close, got \"" + *line + "\"");
            co_return;
          }
          // Silence until the time-out is the one read error that fails the step; an end of stream
          // or a reset both count as the client having closed.
          if (line.error() == kivo_core::runtime::RuntimeError::DeadlineElapsed) {
            fail(index, "expected the client to close: it did not");
            co_return;
          }
          break;
        }
        case Step::Kind::HandshakeFails:
          fail(index, "handshake_fails must be the only step of a TLS connection");
          co_return;
        case Step::Kind::Flood:
          // Whichever ends first (the pieces, or the client) cancels the other.
          co_await (write_pieces(stream, step) || record_lines(stream, index, pending));
          break;
      }
    }
    // A script need not end with close(): one that runs through closes in good order here. After
    // drop() or close() the socket is no longer open and this is skipped. A failed script returns
    // earlier and leaves closing to the socket's destructor.
    if (socket.is_open()) co_await close_orderly(stream);
  }

  template <class S>
  asio::awaitable<void> write_pieces(S& stream, const Step& step) {
    // `pieces` is called on the server's thread, so whatever it shares with the test needs its own
    // synchronisation.
    asio::steady_timer timer(io);
    for (std::size_t i = 0;; ++i) {
      const std::string piece = step.pieces(i);
      if (piece.empty()) {  // only listening from now on
        // Returning now would end the flood step and cancel the reader. Waiting instead leaves it
        // to the reader to end the step when the client goes.
        timer.expires_after(24h);
        (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return;
      }
      auto [ec, n] = co_await asio::async_write(stream, asio::buffer(piece), asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      if (step.duration.count() > 0) {
        timer.expires_after(step.duration);
        auto [waited] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        // An error here means the wait was cancelled, as happens when the reader finishes first.
        if (waited) co_return;
      }
    }
  }

  template <class S>
  asio::awaitable<void> record_lines(S& stream, std::size_t index, std::string& pending) {
    for (;;) {
      char buffer[4096];
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      pending.append(buffer, n);
      for (auto lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n')) {
        std::string line = pending.substr(0, lf);
        pending.erase(0, lf + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        record(index, std::move(line));
      }
    }
  }

  asio::awaitable<void> close_orderly(tcp::socket& socket) {
    error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
    co_return;
  }

  asio::awaitable<void> close_orderly(asio::ssl::stream<tcp::socket>& stream) {
    // A drop() or an earlier close() has already closed the socket, and there is nothing left to
    // shut down.
    if (!stream.next_layer().is_open()) co_return;
    auto shutdown = [&]() -> asio::awaitable<error_code> {
      auto [ec] = co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
      co_return ec;
    };
    // close_notify goes out at once; the peer's answer is not awaited for long.
    (void)co_await kivo_core::runtime::with_timeout(200ms, shutdown());
    co_await close_orderly(stream.next_layer());
  }

  asio::awaitable<void> serve(tcp::socket socket, std::size_t index, std::optional<std::vector<Step>> script) {
    // An unscripted connection still counts as done, since it has its own entry in the
    // per-connection lists.
    if (!script) {
      fail(index, "a connection no script was added for");
      error_code ignored;
      socket.close(ignored);
      done(index);
      co_return;
    }
    try {
      if (!tls) {
        co_await run_script(socket, index, std::move(*script));
      } else {
        asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
        auto handshake = [&]() -> asio::awaitable<error_code> {
          auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
          co_return ec;
        };
        // Decided before the handshake, because a refused one never gets as far as run_script().
        // Only the first step is looked at.
        const bool refusal_expected = !script->empty() && script->front().kind == Step::Kind::HandshakeFails;
        // Moves the position on from "accepted", so that a failure names the step.
        if (refusal_expected) at(index, 0, script->front());
        auto shaken = co_await kivo_core::runtime::with_timeout(options.expect_timeout, handshake());
        if (refusal_expected) {
          // The server's side of a handshake completes only with the client's Finished message, so
          // success means that the client went along with it.
          if (shaken) fail(index, "the client accepted the TLS handshake");
        } else if (!shaken) {
          fail(index, "TLS handshake: " + shaken.error().message());
        } else {
          co_await run_script(stream, index, std::move(*script));
        }
      }
    } catch (const std::exception& e) {
      // The coroutine is spawned detached, which would swallow the exception: the test would see
      // no cause, and done() below would be skipped, leaving finish() to wait out its limit. A
      // throwing `pieces` function ends up here, for instance.
      fail(index, std::string("server error: ") + e.what());
    }
    done(index);
  }

  // Binds one acceptor to each address `host` resolves to, all on the port the system picks for
  // the first. When that port is taken on another address, it starts again with a new one.
  void listen(const std::string& host) {
    tcp::resolver resolver(io);
    const auto results = resolver.resolve(host, "0", tcp::resolver::numeric_service);
    std::vector<tcp::endpoint> addresses;
    for (const auto& entry : results) {
      // A resolver may list an address more than once, and binding it a second time would collide
      // with the acceptor already listening there on every attempt.
      if (std::find(addresses.begin(), addresses.end(), entry.endpoint()) == addresses.end())
        addresses.push_back(entry.endpoint());
    }
    if (addresses.empty()) throw std::runtime_error("no address for " + host);
    for (int attempt = 0; attempt < 20; ++attempt) {
      // Closes what the previous attempt had bound, so the next one starts from port 0 again.
      acceptors.clear();
      std::uint16_t port = 0;
      bool taken = false;
      for (tcp::endpoint endpoint : addresses) {
        endpoint.port(port);
        tcp::acceptor& acceptor = acceptors.emplace_back(io);
        acceptor.open(endpoint.protocol());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        // Keeps the IPv6 socket off the IPv4 side of the port, which has an acceptor of its own.
        if (endpoint.protocol() == tcp::v6()) acceptor.set_option(asio::ip::v6_only(true));
        error_code ec;
        acceptor.bind(endpoint, ec);
        // Only a port already fixed by an earlier address is worth a new attempt; the same error
        // while asking for port 0 is thrown below.
        if (ec == asio::error::address_in_use && port != 0) {
          taken = true;
          break;
        }
        if (ec == boost::system::errc::address_not_available) {  // no IPv6 on this machine, say
          acceptors.pop_back();
          continue;
        }
        if (ec) throw boost::system::system_error(ec, "bind " + endpoint.address().to_string());
        acceptor.listen();
        port = acceptor.local_endpoint().port();
      }
      if (!taken && !acceptors.empty()) return;
      // No address could be bound at all, and another port would not change that.
      if (!taken) break;
    }
    throw std::runtime_error("no port free on every address of " + host);
  }

  asio::awaitable<void> accept_loop(tcp::acceptor& acceptor) {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      std::optional<std::vector<Step>> script;
      std::size_t index = 0;
      {
        std::lock_guard lock(mutex);
        // The acceptors share this counter, so connections are numbered in the order they are
        // accepted, whatever address they came to. The per-connection lists grow under the same
        // lock, which keeps `index` valid in all of them.
        index = accepted++;
        received.emplace_back();
        received_at.emplace_back();
        position.emplace_back("accepted");
        complete.push_back(false);
        // Copied, because add_connection() may reallocate `scripts` while this one runs.
        if (index < scripts.size()) script = scripts[index];
      }
      // Spawned rather than awaited, so that the loop goes back to accepting and connections run
      // side by side.
      asio::co_spawn(io, serve(std::move(socket), index, std::move(script)), asio::detached);
    }
  }
};

FakeIrcServer::FakeIrcServer() : FakeIrcServer(Options{}) {}

FakeIrcServer::FakeIrcServer(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.tls) {
    auto& ctx = impl_->tls.emplace(asio::ssl::context::tls_server);
    const auto& id = *impl_->options.tls;
    ctx.use_certificate_chain(asio::buffer(id.certificate_pem));
    ctx.use_private_key(asio::buffer(id.private_key_pem), asio::ssl::context::pem);
    // Runs last, so the test's settings are applied on top of the certificate and key.
    if (impl_->options.configure_tls) impl_->options.configure_tls(ctx.native_handle());
  }
  impl_->listen(impl_->options.host);
  // The loops keep references into `acceptors`, which must not change from here on. They are
  // spawned before the thread starts because run() returns at once when it has no work.
  for (tcp::acceptor& acceptor : impl_->acceptors)
    asio::co_spawn(impl_->io, impl_->accept_loop(acceptor), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

// Abandons scripts still running. The thread must be joined before Impl goes, as it uses its
// members; the suspended coroutines are then destroyed with the io_context.
FakeIrcServer::~FakeIrcServer() {
  impl_->io.stop();
  impl_->thread.join();
}

// Any acceptor would do, as they share one port, and listen() throws rather than leave the list
// empty.
std::uint16_t FakeIrcServer::port() const { return impl_->acceptors.front().local_endpoint().port(); }

void FakeIrcServer::add_connection(std::vector<Step> script) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts.push_back(std::move(script));
}

std::vector<std::string> FakeIrcServer::finish(std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  // Waiting releases the mutex, without which no connection could report its end.
  impl_->changed.wait_for(lock, limit, [&] { return impl_->finished >= impl_->scripts.size(); });
  // A copy, so the "never opened" and "unfinished" lines added below are not kept, and a later
  // call judges afresh.
  std::vector<std::string> failures = impl_->failures;
  if (impl_->finished < impl_->scripts.size()) {
    for (std::size_t i = 0; i < impl_->scripts.size(); ++i) {
      // Tested first because `complete` and `position` have entries only for accepted connections.
      if (i >= impl_->accepted)
        failures.push_back("connection " + std::to_string(i + 1) + ": never opened");
      else if (!impl_->complete[i])
        failures.push_back("connection " + std::to_string(i + 1) + ": unfinished at " + impl_->position[i]);
    }
  }
  return failures;
}

// Answers a copy, as the server may still be appending; an index no connection has reached gives
// an empty list.
std::vector<std::string> FakeIrcServer::received(std::size_t index) const {
  std::lock_guard lock(impl_->mutex);
  return index < impl_->received.size() ? impl_->received[index] : std::vector<std::string>{};
}

std::vector<std::chrono::steady_clock::time_point> FakeIrcServer::received_at(std::size_t index) const {
  std::lock_guard lock(impl_->mutex);
  return index < impl_->received_at.size() ? impl_->received_at[index]
                                           : std::vector<std::chrono::steady_clock::time_point>{};
}

std::size_t FakeIrcServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

TlsIdentity make_self_signed_identity(const std::string& common_name) {
  // A writable array, since mkdtemp puts the folder's name in place of the X's and `dir` points
  // into it.
  char dir_template[] = "/tmp/kivo-cert-XXXXXX";
  const char* dir = ::mkdtemp(dir_template);
  if (dir == nullptr) throw std::runtime_error("mkdtemp failed");
  const std::string cert = std::string(dir) + "/cert.pem";
  const std::string key = std::string(dir) + "/key.pem";
  const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                              " -subj '/CN=" + common_name + "' -addext 'subjectAltName=DNS:" + common_name +
                              ",IP:127.0.0.1' -keyout " + key + " -out " + cert + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  auto slurp = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  TlsIdentity id{slurp(cert), slurp(key)};
  // The files go before the folder, which rmdir removes only when empty, and before the check
  // below, so a failure leaves nothing behind either.
  std::remove(cert.c_str());
  std::remove(key.c_str());
  ::rmdir(dir);
  // A file that could not be read comes back as an empty string, so this also catches a missing
  // one.
  if (status != 0 || id.certificate_pem.empty() || id.private_key_pem.empty())
    throw std::runtime_error("openssl could not make a certificate");
  return id;
}

}  // namespace kivo_testing
