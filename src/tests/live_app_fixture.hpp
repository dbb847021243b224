#pragma once
// A whole application with live connections: the runtime of the asynchronous commands, and the
// seeded server connected to a scripted fake server the way the connect command does it (a
// connection, its recorder writing into the profile and the journal, and its `Sessions` entry).
// A test reads the journal the recorder publishes, to wait for what the server made happen.

#include "app_fixture.hpp"
#include "connection/connection.hpp"
#include "journal/core.hpp"
#include "live_recording.hpp"
#include "tasks/runtime.hpp"

#include "testing/fake_irc_server.hpp"
#include "testing/session_harness.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace kivo_desktop::testing {

namespace live {

using kivo_testing::Step;

// Registration with `offered` granted whole (names in the order the session asks for them,
// values after "=" allowed), the welcome and the session's question for its own address after it
// (left unanswered), then `tail`.
inline std::vector<Step> granted(const std::string& offered, const std::vector<Step>& tail) {
  using namespace kivo_testing;
  std::vector<Step> script = session_harness::opening();
  script.push_back(send(":irc.test CAP * LS :" + offered));
  if (!offered.empty()) {
    std::string names;
    for (std::size_t start = 0; start < offered.size();) {
      auto end = offered.find(' ', start);
      if (end == std::string::npos) end = offered.size();
      const std::string item = offered.substr(start, end - start);
      names += (names.empty() ? "" : " ") + item.substr(0, item.find('='));
      start = end + 1;
    }
    script.push_back(expect("CAP REQ :" + names));
    script.push_back(send(":irc.test CAP kivo ACK :" + names));
  }
  script.push_back(expect("CAP END"));
  script.push_back(send(":irc.test 001 kivo :Hi"));
  script.push_back(expect("WHO kivo"));
  script.insert(script.end(), tail.begin(), tail.end());
  return script;
}

// The client's lines after registration: the lines of `tail`, then it closes when the test
// disconnects it. Nothing else may come.
inline std::vector<Step> then_closed(std::vector<Step> tail) {
  tail.push_back(kivo_testing::expect_closed());
  return tail;
}

}  // namespace live

class LiveAppTest : public AppTest {
 protected:
  using JournalEvent = kivo_core::journal::JournalEvent;
  using Clock = std::chrono::steady_clock;

  void SetUp() override {
    AppTest::SetUp();
    runtime_ = std::make_unique<Runtime>(2, 2);
    app().runtime = runtime_.get();
  }

  void TearDown() override {
    // Every connection ends, and its recorder stores what is left and closes the journal,
    // before the profile goes.
    for (auto& [id, live] : live_) {
      live.connection->disconnect();
      while (next_event(live) != nullptr) {
      }
    }
    live_.clear();
    // The application goes first, with any connection a poisoned `Sessions` still holds: what
    // they hold of the runtime must go before the runtime.
    dispatcher_.reset();
    app_.reset();
    runtime_.reset();
  }

  // Connects server `id` to `server` the way the connect command does, and waits until the
  // session has registered.
  void connect(std::int64_t id, const kivo_testing::FakeIrcServer& server) {
    namespace asio = boost::asio;
    using kivo_core::connection::Connection;
    auto config = session_harness::Harness::config(server.port());
    config.settings = app().profile->live_settings();
    kivo_core::irc::Session::Runtime session_runtime{runtime_->executor(), &runtime_->blocking_pool(), {}, nullptr,
                                                     [this] { return list_now(); }};
    // A joined channel's paced MODE request would come a second later, between the lines a
    // test expects: it never comes here.
    session_runtime.limits.paced_interval = std::chrono::hours(1);
    Connection::Options options;
    options.policy = {{2, 0}, {300, 0}};
    Connection::Timing timing;
    timing.sleep = [](Clock::duration) -> asio::awaitable<void> {  // no reconnection in these tests
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
      (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    };
    auto started = Connection::start_with_setup(
        runtime_->executor(),
        [session_runtime, config](const kivo_core::connection::Earlier&) {
          return kivo_core::irc::Session::start_with_auth(session_runtime, config, std::nullopt, std::nullopt);
        },
        std::move(options), std::move(timing));
    ASSERT_TRUE(started) << started.error().text;
    auto store = app().profile->store();
    ASSERT_TRUE(store) << store.error().text;
    auto journal = record(*runtime_, *store, id, std::move(started->second), app().profile->live_settings());
    auto connection = std::make_shared<Connection>(std::move(started->first));
    (*app().sessions.lock())->insert_or_assign(id, SessionEntry{connection, journal});
    Live& live = live_[id];
    live.connection = connection;
    live.journal = journal;
    live.subscription.emplace(journal->subscribe(1024).subscription);
    ASSERT_TRUE(wait_for(id, [](const JournalEvent& e) { return e.event.holds<kivo_core::irc::events::Connected>(); }))
        << "the session did not register";
  }

  // Reads the journal of `id` until an event satisfies `pred`; false when the journal ends or
  // nothing comes within 10 s. Every event read is kept in `seen(id)`.
  bool wait_for(std::int64_t id, const std::function<bool(const JournalEvent&)>& pred) {
    Live& live = live_.at(id);
    while (const JournalEvent* e = next_event(live))
      if (pred(*e)) return true;
    return false;
  }

  // Waits for the session of `id` to have joined `channel` (the server's JOIN echo processed).
  bool wait_joined(std::int64_t id, const std::string& channel) {
    return wait_for(id, [&](const JournalEvent& e) {
      const auto* joined = std::get_if<kivo_core::irc::events::Joined>(&e.event.kind);
      return joined != nullptr && joined->channel == channel;
    });
  }

  [[nodiscard]] const std::vector<JournalEvent>& seen(std::int64_t id) { return live_.at(id).seen; }

  // Ends the connection of `id` and reads its journal to the end.
  void disconnect(std::int64_t id) {
    Live& live = live_.at(id);
    live.connection->disconnect();
    while (next_event(live) != nullptr) {
    }
  }

  // The answer of an asynchronous command, waited for at most 10 s.
  Answer call(std::string_view name, std::string_view arguments = "{}") {
    auto answer = std::make_shared<std::promise<Answer>>();
    auto future = answer->get_future();
    const bool handled = dispatcher_->dispatch(name, std::string(arguments),
                                               [answer](Answer a) { answer->set_value(std::move(a)); });
    if (!handled) return failure(command_not_found(name));
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      return failure("(no answer within 10 s)");
    return future.get();
  }

  // One command call of a table and its expected answer: the JSON text or the sentence, or
  // "stored" for a send answer carrying a new stored id, [id,false,"kivo",false].
  struct Case {
    std::string command;
    std::string args;  // the argument object without "id"
    std::string answer;
  };

  // The argument object for server 1 with `rest` after "id".
  static std::string with_id(const std::string& rest) {
    return rest.empty() ? R"({"id":1})" : R"({"id":1,)" + rest + "}";
  }

  // Runs every case in order and checks its answer.
  void run(const std::vector<Case>& cases) {
    static const std::regex stored(R"(\[[0-9]+,false,"kivo",false\])");
    for (const Case& c : cases) {
      const Answer answer = call(c.command, with_id(c.args));
      if (c.answer == "stored")
        EXPECT_TRUE(answer && std::regex_match(*answer, stored)) << c.command << " " << c.args << ": " << value_of(answer);
      else
        EXPECT_EQ(answer ? *answer : answer.error().text, c.answer) << c.command << " " << c.args;
    }
  }

  // Moves the channel-list caches' clock forward.
  void advance_list_clock(Clock::duration by) { list_offset_ += std::chrono::duration_cast<std::chrono::milliseconds>(by).count(); }

  std::unique_ptr<Runtime> runtime_;

 private:
  struct Live {
    std::shared_ptr<kivo_core::connection::Connection> connection;
    std::shared_ptr<kivo_core::journal::Core> journal;
    std::optional<kivo_core::journal::Subscription> subscription;
    std::vector<JournalEvent> seen;
    std::vector<JournalEvent> pending;  // read but not yet handed out, oldest first
  };

  Clock::time_point list_now() const { return Clock::now() + std::chrono::milliseconds(list_offset_.load()); }

  // The next event of the journal, or null once it has ended or after 10 s without one.
  const JournalEvent* next_event(Live& live) {
    namespace asio = boost::asio;
    using namespace asio::experimental::awaitable_operators;
    if (live.pending.empty()) {
      auto read = [](kivo_core::journal::Subscription subscription) -> asio::awaitable<kivo_core::journal::Batch> {
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(10));
        auto won = co_await (subscription.next_batch(256) || timer.async_wait(asio::use_awaitable));
        if (won.index() == 0) co_return std::get<0>(std::move(won));
        co_return kivo_core::journal::Batch::closed();
      };
      auto batch = asio::co_spawn(runtime_->executor(), read(*live.subscription), asio::use_future).get();
      if (batch.is_closed() || batch.events.empty()) return nullptr;
      for (auto& s : batch.events) live.pending.push_back(std::move(s.event));
    }
    live.seen.push_back(std::move(live.pending.front()));
    live.pending.erase(live.pending.begin());
    return &live.seen.back();
  }

  std::map<std::int64_t, Live> live_;
  std::atomic<std::int64_t> list_offset_{0};
};

}  // namespace kivo_desktop::testing
