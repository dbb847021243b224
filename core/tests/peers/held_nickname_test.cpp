// A connection to a real InspIRCd whose link is lost while someone else holds its nickname, as
// the server itself does with the old link after a silent drop until its own ping time-out: the
// new registration is refused, and the connection goes on trying with its back-off instead of
// ending, until the nickname is free; then it registers under it and joins its channel again.
#include "inspircd_peer.hpp"
#include "peer_client.hpp"
#include "relayed_length.hpp"

#include "connection/connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace held_nickname_test {
namespace {

namespace asio = boost::asio;
namespace events = kivo_core::irc::events;
using kivo_core::connection::Connection;
using namespace std::chrono_literals;

// A connection with the connect command's back-off, on a thread of its own; what reaches its
// recorder is collected, one line an event.
class ConnectionRun {
 public:
  ConnectionRun(kivo_core::irc::ConnectionConfig config, std::vector<std::string> autojoin)
      : thread_([this] {
          context_.run();
          ran_out_.set_value();
        }) {
    auto setup = [this, config](const kivo_core::connection::Earlier& earlier)
        -> kivo_core::Result<kivo_core::irc::Started, kivo_core::TextError> {
      auto c = config;
      c.previous_nickname = earlier.shown_nickname;
      c.registered_before = earlier.registered;
      return kivo_core::irc::Session::start_with_auth({context_.get_executor(), &pool_, {}}, std::move(c), std::nullopt,
                                                      std::nullopt);
    };
    Connection::Options options;
    options.policy = {{2, 0}, {300, 0}};
    options.autojoin = std::move(autojoin);
    auto started = Connection::start_with_setup(context_.get_executor(), setup, std::move(options));
    if (!started) throw std::runtime_error(started.error().text);
    connection_.emplace(std::move(started->first));
    recorder_.emplace(std::move(started->second));
    asio::co_spawn(context_, collect(), asio::detached);
  }
  // The connection ends without waiting for its last session, which ends on its own right after:
  // the context runs until nothing is left, so that no session is cut off half way. Only what
  // still runs after 10 s is stopped.
  ~ConnectionRun() {
    connection_->disconnect();
    (void)wait_for("disconnected: ", 10s);
    work_.reset();
    if (ran_out_.get_future().wait_for(10s) != std::future_status::ready) context_.stop();
    thread_.join();
  }
  ConnectionRun(const ConnectionRun&) = delete;
  ConnectionRun& operator=(const ConnectionRun&) = delete;

  [[nodiscard]] Connection& connection() { return *connection_; }

  // Takes lines until one that begins with `start`; false when none came within `limit`.
  bool wait_for(const std::string& start, std::chrono::steady_clock::duration limit = 15s) {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      while (cursor_ < seen_.size())
        if (seen_[cursor_++].rfind(start, 0) == 0) return true;
      if (ended_ || changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
        if (cursor_ == seen_.size()) return false;
      }
    }
  }

  // Writes `line` to the server through the current session.
  void quote(std::string line) {
    auto session = connection_->session();
    ASSERT_TRUE(session);
    asio::co_spawn(context_, [session = *session, line = std::move(line)]() mutable -> asio::awaitable<void> {
      (void)co_await session.raw(line);
    }, asio::detached);
  }

  [[nodiscard]] std::string transcript() const {
    std::lock_guard lock(mutex_);
    return peers_test::joined(seen_);
  }

 private:
  asio::awaitable<void> collect() {
    for (;;) {
      auto e = co_await recorder_->receive();
      std::lock_guard lock(mutex_);
      if (!e) {
        ended_ = true;
        changed_.notify_all();
        co_return;
      }
      std::string line(kivo_core::irc::type_tag(*e));
      if (const auto* j = e->get_if<events::Joined>()) line += ": " + j->channel;
      if (const auto* r = e->get_if<events::Reconnecting>()) line += ": attempt " + std::to_string(r->attempt) + ": " + r->reason;
      if (const auto* d = e->get_if<events::Disconnected>()) line += ": " + d->reason;
      seen_.push_back(std::move(line));
      changed_.notify_all();
    }
  }

  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(context_);
  asio::thread_pool pool_{1};
  std::optional<Connection> connection_;
  std::optional<kivo_core::runtime::Receiver<kivo_core::irc::Event>> recorder_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
  std::size_t cursor_ = 0;
  bool ended_ = false;
  std::promise<void> ran_out_;
  std::thread thread_;
};

class HeldNickname : public peers_test::PeerSuite<peers_test::InspircdPeer> {
 protected:
  static void SetUpTestSuite() {
    start_suite({"inspircd"}, {}, [](peers_test::InspircdPeer& p) { return p.start("rfc1459"); });
  }
};

TEST_F(HeldNickname, AReconnectionWaitsForTheNicknameAndJoinsTheChannelAgain) {
  peers_test::Observer keeper(peers_->port, "keeper");
  ASSERT_TRUE(keeper.registered(15s)) << keeper.transcript();
  keeper.send("JOIN #held");
  ASSERT_FALSE(keeper.line_with(" JOIN :#held").empty()) << keeper.transcript();

  ConnectionRun ours(peers_->config("held1"), {"#held"});
  ASSERT_TRUE(ours.wait_for("joined: #held")) << ours.transcript();
  ASSERT_FALSE(keeper.line_with(":held1!").empty()) << keeper.transcript();

  // The link is lost (the session's own QUIT, which the server answers by closing it), and the
  // keeper takes the nickname the moment the server lets it go.
  ours.quote("QUIT :lost");
  ASSERT_FALSE(keeper.line_with(":held1!kivo@127.0.0.1 QUIT").empty()) << keeper.transcript();
  keeper.send("NICK held1");
  ASSERT_FALSE(keeper.line_with(" NICK :held1").empty()) << keeper.transcript();

  // The next registration is refused; that is retried, not the end.
  ASSERT_TRUE(ours.wait_for("reconnecting: attempt 1: "));
  ASSERT_TRUE(ours.wait_for("reconnecting: attempt 2: The nickname held1 is still in use on the server."))
      << ours.transcript();

  // The keeper lets the nickname go; the next attempt registers under it and joins again.
  keeper.send("NICK keeper");
  ASSERT_TRUE(ours.wait_for("connected", 20s)) << ours.transcript();
  ASSERT_TRUE(ours.wait_for("joined: #held")) << ours.transcript();
  EXPECT_FALSE(keeper.line_with(":held1!kivo@127.0.0.1 JOIN :#held").empty()) << keeper.transcript();

  ours.connection().disconnect();
  EXPECT_TRUE(ours.wait_for("disconnected: Disconnected.")) << ours.transcript();
}

}  // namespace
}  // namespace held_nickname_test
