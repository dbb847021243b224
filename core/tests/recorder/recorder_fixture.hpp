#pragma once
// A recorder over a temporary profile: events are queued, the recorder runs on a test runtime,
// and the test reads what the journal received and what the profile stored, each written as
// one line so that a table of cases compares whole sequences.

#include "connection/recorder.hpp"
#include "servers/store/database.hpp"

#include "testing/sql.hpp"
#include "testing/temp_dir.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <ostream>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace recorder_testing {

namespace asio = boost::asio;
namespace ev = kivo_core::irc::events;
using kivo_core::irc::Event;
using kivo_core::irc::Member;
using Lines = std::vector<std::string>;

// The profile's clock (seconds) and the recorder's (milliseconds): 2026-01-01T00:00:00Z.
inline constexpr std::int64_t now_s = 1767225600;
inline constexpr std::int64_t now_ms = now_s * 1000 + 250;

inline Member member(std::string nickname) { return Member{std::move(nickname), "", "", "", false, false, ""}; }

inline ev::Message msg(std::string sender, std::string target, std::string text,
                       std::optional<std::string> msgid = std::nullopt, std::optional<std::int64_t> time = now_ms) {
  return ev::Message{std::move(sender), std::move(target), std::move(text), time, std::move(msgid), false};
}

// "type" then what tells the event apart, then its journal fields: "#5" a stored id, "failed",
// "mention", "monitor".
inline std::string describe(const kivo_core::journal::JournalEvent& j) {
  std::string out(kivo_core::irc::type_tag(j.event));
  if (const auto* m = j.event.get_if<ev::Message>()) {
    out += " " + m->sender + ">" + m->target + " " + m->text;
    if (m->time != now_ms) out += " @" + (m->time ? std::to_string(*m->time) : std::string("none"));
  }
  if (const auto* d = j.event.get_if<ev::Disconnected>()) out += " " + d->reason;
  if (const auto* n = j.event.get_if<ev::NicknameChanged>()) out += " " + n->nickname;
  if (const auto* c = j.event.get_if<ev::Casemapping>()) out += " " + std::string(c->mapping.token());
  if (const auto* c = j.event.get_if<ev::MemberJoined>()) out += " " + c->member.nickname + " " + c->channel;
  if (const auto* r = j.event.get_if<ev::Redacted>()) out += " " + r->msgid;
  if (j.stored_id) out += " #" + std::to_string(*j.stored_id);
  if (j.storage_failed) out += " failed";
  if (j.mentioned) out += " mention";
  if (j.monitored) out += " monitor";
  return out;
}

class RecorderTest : public ::testing::Test {
 public:
  kivo_core::servers::ServerStore& store() { return **store_->lock(); }
  kivo_core::servers::Connection& db() { return store().connection(); }
  kivo_core::GeneralSettings general() { return settings_.get(); }
  void set_general(const kivo_core::GeneralSettings& g) { settings_.set(g); }

 protected:
  void SetUp() override {
    auto opened = kivo_core::servers::ServerStore::open(dir_.path() / "profile.db");
    ASSERT_TRUE(opened) << opened.error();
    opened->set_clock([] { return std::optional<std::int64_t>(now_s); });
    store_ = std::make_shared<kivo_core::Guarded<kivo_core::servers::ServerStore>>(std::in_place, std::move(*opened));
    add_server(1, "net", "rfc1459");
  }

  void TearDown() override {
    sender_.reset();
    if (journal_) drain();
  }

  // A saved server row.
  void add_server(std::int64_t id, std::string_view name, std::string_view casemapping) {
    auto stmt = db().prepare(
        "INSERT INTO servers (id, name, host, port, nickname, tls, autoconnect, casemapping) "
        "VALUES (?1, ?2, 'irc.example.net', 6697, 'me', 1, 0, ?3)",
        id, name, casemapping);
    ASSERT_TRUE(stmt && stmt->run());
  }

  // Starts the recorder for server 1 with the own nickname "me" and subscribes to its journal.
  void start(std::string nickname = "me") {
    auto [sender, receiver] = kivo_core::runtime::channel<Event>(io_.get_executor(), 256);
    sender_.emplace(std::move(sender));
    kivo_core::connection::RecorderRuntime runtime{io_.get_executor(), &pool_, clock_, limits_};
    journal_ = kivo_core::connection::record_events(runtime, store_, 1, std::move(nickname), std::move(receiver),
                                                    settings_);
    subscription_.emplace(journal_->subscribe(100000).subscription);
  }

  // Queues the events (at most 255), then runs until the recorder has handled them.
  void feed(std::vector<Event> events) {
    if (!journal_) start();
    for (auto& e : events) ASSERT_FALSE(sender_->try_send(std::move(e))) << "the event queue is full";
    settle();
  }

  // Ends the queue and runs the recorder to its end.
  void finish() {
    sender_.reset();
    drain();
  }

  // Every journal event received so far, described.
  Lines journal() {
    take();
    Lines out;
    for (const auto& s : received_)
      if (!is_marker(s.event)) out.push_back(describe(s.event));
    return out;
  }

  // The stored rows: "id buffer sender text".
  Lines rows() {
    Lines out;
    auto stmt = db().prepare("SELECT id, buffer, sender, text FROM messages ORDER BY id");
    EXPECT_TRUE(stmt);
    while (stmt && *stmt->step())
      out.push_back(std::to_string(*stmt->integer(0)) + " " + *stmt->text(1) + " " + *stmt->text(2) + " " +
                    *stmt->text(3));
    return out;
  }

  bool closed() {
    take();
    return closed_;
  }

  kivo_testing::TempDir dir_;
  kivo_core::connection::SharedStore store_;
  asio::io_context io_;
  asio::thread_pool pool_{1};
  kivo_core::SharedGeneral settings_;
  // Bursts bounded by count only, so that a slow machine splits none.
  kivo_core::connection::BurstLimits limits_{1000, 960, std::chrono::seconds(30)};
  // The recorder's clock, asked for each message without a time of its own.
  kivo_core::connection::MillisecondClock clock_ = [] { return now_ms; };
  std::optional<kivo_core::runtime::Sender<Event>> sender_;
  std::shared_ptr<kivo_core::journal::Core> journal_;
  std::optional<kivo_core::journal::Subscription> subscription_;
  std::vector<kivo_core::journal::Sequenced> received_;
  bool closed_ = false;

 private:
  // Moves what the subscription holds into received_, checking that revisions follow on.
  void take() {
    while (!closed_) {
      auto batch = subscription_->try_batch(100000);
      if (!batch) return;
      if (batch->is_closed()) closed_ = true;
      ASSERT_FALSE(batch->is_resync());
      for (auto& s : batch->events) {
        EXPECT_EQ(s.revision, received_.size() + 1);
        received_.push_back(std::move(s));
      }
    }
  }

  static bool is_marker(const kivo_core::journal::JournalEvent& j) {
    const auto* w = j.event.get_if<ev::Whois>();
    return w != nullptr && w->nickname == "marker";
  }

  // Queues a marker after what was fed and runs the runtime until the journal shows it.
  void settle() {
    const std::string mark = std::to_string(++markers_);
    ASSERT_FALSE(sender_->try_send(ev::Whois{"marker", 0, {mark}})) << "the event queue is full";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      take();
      for (const auto& s : received_)
        if (is_marker(s.event) && s.event.event.get_if<ev::Whois>()->params == std::vector<std::string>{mark}) return;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the recorder did not handle the events";
      io_.restart();
      io_.run_one_for(std::chrono::milliseconds(10));
    }
  }

  int markers_ = 0;

  void drain() {
    io_.restart();
    io_.run_for(std::chrono::seconds(20));
    take();
    EXPECT_TRUE(closed_) << "the journal was not closed";
  }
};

// One case of a table: what the profile holds first, the events, and what the journal and the
// profile hold after them (the queue still open).
struct Case {
  const char* name;
  std::function<void(RecorderTest&)> setup;
  std::vector<Event> events;
  Lines journal;
  Lines rows;
};

inline std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

class RecorderCases : public RecorderTest, public ::testing::WithParamInterface<Case> {
 protected:
  void run_case() {
    const Case& c = GetParam();
    if (c.setup) c.setup(*this);
    feed(c.events);
    EXPECT_EQ(journal(), c.journal);
    EXPECT_EQ(rows(), c.rows);
  }
};

// Case names as test names: letters and digits kept, everything else an underscore.
inline std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string out;
  for (const char* p = info.param.name; *p != 0; ++p) out += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return out;
}

}  // namespace recorder_testing
