// The end of the event queue: a final "disconnected" when the connection did not report one,
// then the journal closes; what subscribers had queued stays readable.

#include "recorder_fixture.hpp"

namespace recorder_testing {
namespace {

class EndOfQueue : public RecorderTest {};

TEST_F(EndOfQueue, AddsDisconnectedOnlyWhenTheStateIsNotDisconnected) {
  struct Ending {
    const char* name;
    std::vector<Event> events;
    Lines journal;
  };
  const Ending endings[] = {
      {"nothing happened", {}, {"disconnected The connection ended."}},
      {"connected", {ev::Connected{}}, {"connected", "disconnected The connection ended."}},
      {"reconnecting",
       {ev::Reconnecting{"", 1, 1}},
       {"reconnecting", "message *>* Connection lost; reconnecting in 1 s, attempt 1. #1",
        "disconnected The connection ended."}},
      {"a final disconnected", {ev::Connected{}, ev::Disconnected{"Bye."}},
       {"connected", "disconnected Bye.", "message *>* Disconnected (Bye.). #1"}},
      {"a lost connection", {ev::Connected{}, ev::ConnectionLost{"EOF"}}, {"connected", "connectionLost"}},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    ASSERT_TRUE(db().execute("DELETE FROM messages; DELETE FROM sqlite_sequence"));
    journal_.reset();
    received_.clear();
    closed_ = false;
    start();
    feed(e.events);
    finish();
    EXPECT_EQ(journal(), e.journal);
    EXPECT_TRUE(closed());
    EXPECT_TRUE(journal_->is_closed());
    // No line was stored for the added event.
    EXPECT_EQ(rows().size(), static_cast<std::size_t>(std::count_if(e.journal.begin(), e.journal.end(), [](const std::string& l) {
                                return l.find(" #") != std::string::npos;
                              })));
  }
}

TEST_F(EndOfQueue, ASubscriberAfterTheEndGetsTheFinalStateAndAClosedQueue) {
  feed({ev::Connected{}});
  finish();
  auto late = journal_->subscribe(16);
  EXPECT_EQ(late.snapshot.revision, 3U);  // connected, the marker, disconnected
  EXPECT_EQ(late.snapshot.state.status, kivo_core::journal::ConnectionStatus::disconnected);
  auto batch = late.subscription.try_batch(16);
  ASSERT_TRUE(batch);
  EXPECT_TRUE(batch->is_closed());
}

}  // namespace
}  // namespace recorder_testing
