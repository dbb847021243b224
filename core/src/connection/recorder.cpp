#include "connection/recorder.hpp"

#include "connection/burst.hpp"
#include "runtime/notifier.hpp"
#include "servers/store/database.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>
#include <utility>

namespace kivo_core::connection {

namespace {

namespace asio = boost::asio;

constexpr std::string_view ended_reason = "The connection ended.";

struct Recorder {
  RecorderMemory memory;
  SharedStore store;
  std::shared_ptr<journal::Core> journal;
  runtime::Receiver<irc::Event> events;
  SharedGeneral settings;
  asio::thread_pool* blocking;
  MillisecondClock now;
  BurstLimits limits;
};

// What the recorder task and the store job on the pool share. The task moves events from the
// queue into `queued`, in order; the job takes bursts from its front, stores, commits and
// publishes them one after the other for as long as the task keeps it supplied, so a flood
// costs no round trip between the two per burst. The recorder and the job each hold it, so
// whichever lets go last frees it: the job may still be inside `moved.notify()` when the task,
// woken on another thread, has moved on.
struct Pipeline {
  explicit Pipeline(std::size_t limit) {
    queued.reserve(limit);
    spare.reserve(limit);
  }

  std::mutex mutex;
  std::vector<irc::Event> queued;  // taken from the queue, not yet stored
  std::vector<irc::Event> spare;   // an empty buffer that a burst is taken into, kept between bursts
  bool storing = false;            // a job is on the pool or running; only it clears this
  std::size_t taken = 0;           // events the running or last job took, in all its bursts
  runtime::Notifier moved;         // rung when the job takes a burst from a full pipeline (room) and when it ends
};

// Takes up to `limit` events from the front of `queued` into the empty `burst`. The two buffers
// trade places when all are taken, so that neither is allocated again burst after burst.
void take_burst(std::vector<irc::Event>& queued, std::vector<irc::Event>& burst, std::size_t limit) {
  if (queued.size() <= limit) {
    burst.swap(queued);
    return;
  }
  const auto cut = queued.begin() + static_cast<std::ptrdiff_t>(limit);
  burst.assign(std::make_move_iterator(queued.begin()), std::make_move_iterator(cut));
  queued.erase(queued.begin(), cut);
}

// The job on the blocking pool: bursts from the pipeline until it runs dry. Each burst is
// published only once committed, and before the next one is taken, so a burst that reads the
// journal state finds every earlier one published. It holds the recorder's state and the
// pipeline for as long as it runs; a job the pool drops unrun (the pool stopped) drops what is
// queued, as nothing would store it, and still rings, so nobody waits forever.
class StoreJob {
 public:
  StoreJob(std::shared_ptr<Recorder> recorder, std::shared_ptr<Pipeline> pipeline)
      : recorder_(std::move(recorder)), pipeline_(std::move(pipeline)) {}
  StoreJob(StoreJob&&) noexcept = default;
  StoreJob(const StoreJob&) = delete;
  StoreJob& operator=(const StoreJob&) = delete;
  StoreJob& operator=(StoreJob&&) = delete;
  ~StoreJob() {
    if (!pipeline_) return;  // ran, or moved from
    std::vector<irc::Event> dropped;
    {
      std::lock_guard lock(pipeline_->mutex);
      dropped.swap(pipeline_->queued);
      pipeline_->storing = false;
    }
    ring();
  }

  void operator()() {
    Recorder& r = *recorder_;
    Pipeline& p = *pipeline_;
    const std::size_t limit = std::max<std::size_t>(r.limits.events, 1);
    for (;;) {
      std::vector<irc::Event> burst;
      bool room = false;
      {
        std::lock_guard lock(p.mutex);
        if (p.queued.empty()) {
          p.storing = false;  // from here the task may start another job
          break;
        }
        // The task waits for room only once the pipeline is full; otherwise it is woken by the
        // queue or by the job's end, and a ring here would only wake it for nothing.
        room = p.queued.size() >= limit;
        burst.swap(p.spare);
        take_burst(p.queued, burst, limit);
        p.taken += burst.size();
      }
      if (room) p.moved.notify();
      try {
        BurstResult outcome = run_burst(r.memory, r.store, *r.journal, burst, r.settings, r.now, r.limits);
        // Events the burst's limits left over go first into the next one.
        if (outcome.handled < burst.size()) {
          std::lock_guard lock(p.mutex);
          p.queued.insert(p.queued.begin(),
                          std::make_move_iterator(burst.begin() + static_cast<std::ptrdiff_t>(outcome.handled)),
                          std::make_move_iterator(burst.end()));
        }
        if (!outcome.published.empty()) r.journal->publish_all(std::move(outcome.published));
      } catch (...) {
        // The burst failed as a whole; its events are gone with it.
      }
      burst.clear();
      std::lock_guard lock(p.mutex);
      if (burst.capacity() > p.spare.capacity()) burst.swap(p.spare);
    }
    ring();
  }

 private:
  void ring() noexcept {
    recorder_.reset();
    std::exchange(pipeline_, nullptr)->moved.notify();
  }

  std::shared_ptr<Recorder> recorder_;
  std::shared_ptr<Pipeline> pipeline_;
};

// Moves what the queue holds now to the pipeline, until it holds `limit` events: straight into
// its buffer, under one hold of each lock (the pipeline's first, the queue's inside it).
void take_queued(runtime::Receiver<irc::Event>& events, Pipeline& pipeline, std::size_t limit) {
  std::lock_guard lock(pipeline.mutex);
  const std::size_t room = limit - std::min(limit, pipeline.queued.size());
  if (room != 0) (void)events.try_receive_many(pipeline.queued, room);
}

// Runs on a strand of its own: the waits below race two sources, and both must complete on one
// thread at a time. The store job runs on the pool while the queue keeps being emptied into the
// pipeline, so the connection never waits for the disk; a slow commit only makes the next burst
// larger. Events that come a few at a time right after a burst began wait a moment for more
// (until `gather` after that start, or until `gathered` are queued), so that a paced flood is
// stored in a transaction per moment rather than one per read, and the task wakes once per
// batch of events rather than once per event. An event after a quiet spell is stored at once.
asio::awaitable<void> record(std::shared_ptr<Recorder> recorder) {
  using namespace asio::experimental::awaitable_operators;
  using Clock = std::chrono::steady_clock;
  Recorder& r = *recorder;
  const std::size_t limit = std::max<std::size_t>(r.limits.events, 1);
  const std::size_t gathered = std::clamp<std::size_t>(r.limits.gathered, 1, limit);
  const auto pipeline = std::make_shared<Pipeline>(limit);
  Pipeline& p = *pipeline;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto started = Clock::time_point::min();  // when the last burst was handed to the pool
  bool ended = false;
  for (;;) {
    bool storing = false;
    bool heavy = false;
    std::size_t queued = 0;
    {
      std::lock_guard lock(p.mutex);
      queued = p.queued.size();
      storing = p.storing;
      heavy = p.taken >= gathered;
    }
    if (!storing && queued != 0) {
      // Only this task sets `storing`, and only the job adds to `queued` back while it runs.
      // A job that took many events tells of a flood at full speed: what follows it goes at
      // once, as waiting would gain no larger burst and would hold the flood's last lines.
      const auto now = Clock::now();
      const auto due = started + r.limits.gather;
      if (!ended && !heavy && queued < gathered && now < due) {
        timer.expires_at(due);
        (void)co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) || r.events.ready(gathered - queued));
        take_queued(r.events, p, limit);
        if (r.events.ended()) ended = true;
        continue;
      }
      {
        std::lock_guard lock(p.mutex);
        p.storing = true;
        p.taken = 0;
      }
      storing = true;
      started = now;
      asio::post(*r.blocking, StoreJob(recorder, pipeline));
    }
    if (!storing) {  // nothing queued, nothing being stored
      if (ended) break;
      auto first = co_await r.events.receive();
      if (!first) break;
      {
        std::lock_guard lock(p.mutex);
        p.queued.push_back(std::move(*first));
      }
      take_queued(r.events, p, limit);
      continue;
    }
    // A stale wake (rung before this wait began) only costs one more turn.
    if (ended || queued >= limit) {
      (void)co_await p.moved.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    (void)co_await (p.moved.async_wait(asio::as_tuple(asio::use_awaitable)) || r.events.ready(gathered));
    if (r.events.ended()) ended = true;
    take_queued(r.events, p, limit);
  }
  if (r.journal->state().status != journal::ConnectionStatus::disconnected)
    r.journal->publish(journal::JournalEvent{irc::events::Disconnected{std::string(ended_reason)}});
  r.journal->close();
}

}  // namespace

std::int64_t system_now_ms() {
  using namespace std::chrono;
  const auto since_epoch = system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  const auto s = duration_cast<seconds>(since_epoch);
  const std::int64_t whole = s.count();
  const std::int64_t ms = duration_cast<nanoseconds>(since_epoch - s).count() / 1'000'000;
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  if (whole > (max - ms) / 1000) return max;
  return whole * 1000 + ms;
}

std::shared_ptr<journal::Core> record_events(const RecorderRuntime& runtime, SharedStore store, std::int64_t server_id,
                                             std::string nickname, runtime::Receiver<irc::Event> events,
                                             SharedGeneral settings) {
  Casemapping mapping = Casemapping::rfc1459;
  if (auto guard = store->lock()) {
    if (auto stored = (*guard)->casemapping(server_id)) mapping = *stored;
  }
  auto journal = journal::Core::create(journal::ConnectionState::initial(nickname, mapping));
  auto recorder = std::make_shared<Recorder>(
      Recorder{RecorderMemory{server_id, std::move(nickname), mapping, servers::Recording(server_id)},
               std::move(store), journal, std::move(events), std::move(settings), runtime.blocking, runtime.now,
               runtime.limits});
  asio::co_spawn(asio::make_strand(runtime.executor), record(std::move(recorder)), asio::detached);
  return journal;
}

}  // namespace kivo_core::connection
