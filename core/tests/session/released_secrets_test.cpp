// The server password and the SASL credentials a session starts with are released (and so
// erased) once registration has ended; the loop that follows never holds them.
#include "irc/session/loop.hpp"

#include "testing/async_test.hpp"
#include "testing/fake_irc_server.hpp"
#include "testing/session_harness.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

using namespace kivo_core;
using namespace kivo_core::irc;
using namespace kivo_testing;
using namespace std::chrono_literals;
namespace asio = boost::asio;

// The order of the script matters: the password goes first, then SASL, then the welcome, and only
// after that the marker ping. Its PONG shows that registration has ended while the session is
// still running, which is the moment the check needs.
TEST(SessionSecrets, ReleasedWhenRegistrationEnds) {
  FakeIrcServer server;
  server.add_connection(session_harness::with(
      {expect("PASS :secret")},
      session_harness::with(session_harness::opening(),
                            {send(":irc.test CAP * LS :sasl"), expect("CAP REQ :sasl"), send(":irc.test CAP * ACK :sasl"),
                             expect("AUTHENTICATE PLAIN"), send("AUTHENTICATE +"), expect("AUTHENTICATE AHVzZXIAcGFzcw=="),
                             send(":irc.test 903 kivo :SASL ok"), expect("CAP END"), send(":irc.test 001 kivo :Hi"), expect("WHO kivo"),
                             send("PING :registered"), expect("PONG :registered"), stall()})));

  session_harness::Harness h;
  auto outbound = runtime::channel<Outbound>(h.context.get_executor(), 8);
  auto events = runtime::channel<Event>(h.context.get_executor(), 256);
  // Held in an optional so that the coroutine below can drop it in the middle of the run.
  std::optional<runtime::Sender<Outbound>> sender(std::move(outbound.first));  // gone: the session ends
  auto password = ServerPassword::create(SecretBuffer(std::string_view("secret")));
  auto credentials = SaslPlain::create("user", SecretBuffer(std::string_view("pass")));
  ASSERT_TRUE(password && credentials);
  // The inputs stay a named local that run() works on in place, so the test can look at the same
  // object while the session runs.
  SessionInputs in{session_harness::Harness::config(server.port()),
                   std::move(*password),
                   SaslAuth(SaslPlainAuth{std::move(*credentials)}),
                   std::move(outbound.second),
                   std::move(events.first),
                   nullptr,
                   nullptr,
                   SharedGeneral(),
                   std::make_shared<runtime::Notifier>(h.context.get_executor()),
                   std::make_shared<StsCell>(),
                   &h.pool,
                   h.limits};
  // Without this check the later one would also pass if the secrets had never been there.
  EXPECT_TRUE(in.password && in.sasl);

  // Starts as true, so the test fails if the watching coroutine never gets as far as its check.
  bool held_after_registration = true;
  run_async(h.context, [&](asio::any_io_executor ex) -> asio::awaitable<void> {
    asio::co_spawn(ex, [&]() -> asio::awaitable<void> {
      // Keeps emptying the event queue, which has room for 256 entries, while the session runs.
      while (co_await events.second.receive()) {
      }
    }, asio::detached);
    asio::co_spawn(ex, [&]() -> asio::awaitable<void> {
      asio::steady_timer timer(ex);
      // Polls for at most 500 waits of 10 ms, about five seconds, and then goes on in either case,
      // so a missing PONG cannot hang the test.
      for (int i = 0; i < 500; ++i) {
        const auto lines = server.received(0);
        if (std::find(lines.begin(), lines.end(), "PONG :registered") != lines.end()) break;
        timer.expires_after(10ms);
        co_await timer.async_wait(asio::use_awaitable);
      }
      // The loop runs: registration is over.
      held_after_registration = in.password.has_value() || in.sasl.has_value();
      // Must come after the check above: dropping the sender ends the session, and the secrets
      // have to be gone before that.
      sender.reset();
    }, asio::detached);
    auto ended = co_await run(in);
    EXPECT_TRUE(ended) << ended.error().display();
    { auto gone = std::move(in.events); }  // the event reader above sees its queue end
  });
  EXPECT_FALSE(held_after_registration);
}
