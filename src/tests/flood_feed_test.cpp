// A channel flood through the recorder and the event feed on the program's own runtime (a task
// thread per core, eight blocking threads): every message is stored exactly once, the journal
// ends closed, and a page-like reader that long-polls the feed, and subscribes again after a
// resync, sees the end. Run repeatedly under AddressSanitizer, this is what catches a burst's
// hand-over to the blocking pool freeing what the other thread still uses.
#include "app_fixture.hpp"

#include "base/json_reader.hpp"
#include "irc/protocol/event.hpp"
#include "journal/core.hpp"
#include "live_recording.hpp"
#include "runtime/channel.hpp"
#include "tasks/runtime.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace kivo_desktop::testing {
namespace {

namespace asio = boost::asio;
namespace ev = kivo_core::irc::events;
using namespace std::chrono_literals;

constexpr int flood_size = 200'000;

// Sends `count` tagged channel messages as fast as the queue takes them, then ends the queue.
asio::awaitable<void> flood(kivo_core::runtime::Sender<kivo_core::irc::Event> sender, int count) {
  for (int i = 0; i < count; ++i) {
    ev::Message message{"bob", "#flood", "line " + std::to_string(i), 1767225600000 + i, "id" + std::to_string(i),
                        false};
    if (co_await sender.send(std::move(message))) co_return;
  }
}

// What a long-polling reader saw until the feed closed.
struct Reading {
  int messages = 0;  // message events with a stored id
  int resyncs = 0;
  bool closed = false;
  std::string failure;
};

class FloodFeed : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    runtime_ = Runtime::for_program();
    app().runtime = runtime_.get();  // the seeded profile's server 1 takes the flood
  }

  void TearDown() override {
    dispatcher_.reset();
    app_.reset();
    runtime_.reset();
  }

  std::uint64_t subscribe() {
    const Answer answer = call("subscribe_server", R"({"id":1})");
    if (!answer) return 0;
    auto parsed = kivo_core::json::parse(*answer);
    if (!parsed || !parsed->find("subscription")) return 0;
    return static_cast<std::uint64_t>(parsed->find("subscription")->integer);
  }

  // Reads the feed as the page does until it closes.
  Reading read_feed() {
    Reading r;
    std::uint64_t view = subscribe();
    const auto deadline = std::chrono::steady_clock::now() + 300s;
    while (!r.closed && r.failure.empty()) {
      if (std::chrono::steady_clock::now() > deadline) r.failure = "the feed did not close";
      if (view == 0) {
        r.failure = "no subscription";
        break;
      }
      const Answer answer = call("next_events", R"({"subscription":)" + std::to_string(view) + "}");
      if (!answer) {
        r.failure = answer.error().text;
        break;
      }
      auto parsed = kivo_core::json::parse(*answer);
      const auto* type = parsed ? parsed->find("type") : nullptr;
      if (type == nullptr) {
        r.failure = "unreadable answer";
      } else if (type->string == "closed") {
        r.closed = true;
      } else if (type->string == "resync") {
        ++r.resyncs;
        view = subscribe();
      } else if (const auto* list = parsed->find("events")) {
        for (const auto& item : list->items) {
          const auto* event = item.find("event");
          const auto* kind = event ? event->find("type") : nullptr;
          const auto* id = item.find("storedId");
          if (kind != nullptr && kind->string == "message" && id != nullptr && !id->is_null()) ++r.messages;
        }
      }
    }
    return r;
  }

  std::int64_t stored(const char* sql) {
    auto& db = (**(*app().profile->store())->lock()).connection();
    auto stmt = db.prepare(sql);
    if (!stmt || !*stmt->step()) return -1;
    return *stmt->integer(0);
  }

  std::unique_ptr<Runtime> runtime_;
};

TEST_F(FloodFeed, EveryMessageIsStoredOnceAndTheFeedFollowsToTheEnd) {
  auto store = app().profile->store();
  ASSERT_TRUE(store) << store.error().text;
  auto [sender, receiver] = kivo_core::runtime::channel<kivo_core::irc::Event>(
      asio::make_strand(runtime_->executor()), 256);
  auto journal = record(*runtime_, *store, 1, std::move(receiver), app().profile->live_settings());
  (*app().sessions.lock())->insert_or_assign(1, SessionEntry{nullptr, journal});

  asio::co_spawn(asio::make_strand(runtime_->executor()), flood(std::move(sender), flood_size), asio::detached);
  const Reading reading = read_feed();

  EXPECT_EQ(reading.failure, "");
  EXPECT_TRUE(reading.closed);
  EXPECT_EQ(stored("SELECT count(*) FROM messages WHERE server_id = 1"), flood_size);
  EXPECT_EQ(stored("SELECT count(DISTINCT msgid) FROM messages WHERE server_id = 1"), flood_size);
  // A reader that never had to start over saw every message.
  if (reading.resyncs == 0) {
    EXPECT_EQ(reading.messages, flood_size);
  }
  RecordProperty("resyncs", reading.resyncs);
}

}  // namespace
}  // namespace kivo_desktop::testing
