#include "connection/connection.hpp"

#include "casemapping.hpp"
#include "runtime/timeout.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <random>
#include <span>
#include <variant>

namespace kivo_core::connection {

namespace asio = boost::asio;
namespace events = irc::events;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kDisconnected = "Disconnected.";
constexpr std::string_view kQueueEnded = "The connection ended.";
constexpr std::string_view kKeyRefused = "The channel key is incorrect or missing.";
constexpr std::string_view kNotConnected = "Server is not connected.";
// The most events taken from the session's queue at a time: the queue's size.
constexpr std::size_t kTakenAtOnce = 256;

// How the live phase ended.
struct StopAsked {};
struct RecorderGone {};
struct Lost {
  std::string reason;
};
struct Ended {  // the session's own final "disconnected"
  std::string reason;
};
using LiveEnd = std::variant<StopAsked, RecorderGone, Lost, Ended>;

class Task {
 public:
  Task(asio::any_io_executor executor, Setup setup, Connection::Options options, Connection::Timing timing,
       std::shared_ptr<Guarded<std::optional<irc::Session>>> slot, runtime::WatchReceiver<bool> stop,
       std::shared_ptr<Guarded<ChannelKeys>> keys, std::shared_ptr<std::atomic<bool>> quitting,
       runtime::Receiver<irc::Event> events, runtime::Sender<irc::Event> out)
      : executor_(std::move(executor)),
        setup_(std::move(setup)),
        policy_(options.policy),
        autojoin_(std::move(options.autojoin)),
        on_connect_(std::move(options.on_connect)),
        notices_(std::move(options.notices)),
        identify_(std::move(options.identify)),
        sleep_(timing.sleep ? std::move(timing.sleep) : timer_sleep()),
        jitter_(timing.jitter ? std::move(timing.jitter) : std::function<double()>(jitter)),
        wake_(executor_, WakeCheck::Clocks{std::move(options.clock), std::move(timing.monotonic), timing.wake_interval}),
        slot_(std::move(slot)),
        stop_(std::move(stop)),
        keys_(std::move(keys)),
        quitting_(std::move(quitting)),
        events_(std::move(events)),
        out_(std::move(out)),
        random_(std::random_device{}()) {}

  asio::awaitable<void> run() {
    for (;;) {
      const LiveEnd end = co_await live();
      if (std::holds_alternative<RecorderGone>(end)) co_return;
      if (std::holds_alternative<StopAsked>(end)) {
        if (auto session = current()) session->disconnect();
        co_return co_await finish(gone_);
      }
      if (const auto* ended = std::get_if<Ended>(&end)) co_return co_await finish(ended->reason);
      const std::string reason = std::get<Lost>(end).reason;
      if (quitting_->load()) co_return co_await finish(gone_);
      if (!was_registered_) co_return co_await finish(reason);
      const bool again = co_await reconnect(reason);
      if (!again) co_return;
    }
  }

 private:
  // The stop value is only ever set to true, so a wake that another branch consumed is still
  // visible here.
  [[nodiscard]] bool stop_requested() const { return stop_.get() || stop_.sender_gone(); }

  std::optional<irc::Session> current() const {
    auto slot = slot_->lock();
    if (!slot) return std::nullopt;
    return **slot;
  }
  void set_slot(std::optional<irc::Session> session) {
    if (auto slot = slot_->lock()) **slot = std::move(session);
  }

  // Runs `f` on the key memory; skipped when its lock is poisoned.
  template <class F>
  void with_keys(F&& f) {
    if (auto keys = keys_->lock()) f(**keys);
  }

  asio::awaitable<LiveEnd> live() {
    for (;;) {
      std::optional<LiveEnd> end;
      bool handled = false;
      const unsigned start = random_() % 3;
      for (unsigned k = 0; k < 3 && !handled; ++k) {
        switch ((start + k) % 3) {
          case 0:
            // What the session queued meanwhile, up to an event that ends the live phase.
            taken_.clear();
            if (events_.try_receive_many(taken_, kTakenAtOnce, ends_live) != 0) {
              handled = true;
              end = co_await on_events();
            } else if (events_.ended()) {
              handled = true;
              end = Lost{std::string(kQueueEnded)};
            }
            break;
          case 1:
            if (wake_.take()) {
              handled = true;
              if (auto session = current()) session->probe();
            }
            break;
          case 2:
            if (stop_requested()) {
              handled = true;
              end = StopAsked{};
            }
            break;
        }
      }
      if (end) co_return std::move(*end);
      if (handled) continue;
      // Nothing is ready: wait for the first source, taking nothing from any of them.
      auto stop = stop_;
      (void)co_await (events_.ready() || wake_.noticed() || stop.changed());
    }
  }

  [[nodiscard]] static bool ends_live(const irc::Event& event) {
    return event.holds<events::ConnectionLost>() || event.holds<events::Disconnected>();
  }

  // Updates the task's state from each taken event in order, and passes them on. Messages change
  // nothing here: consecutive ones go on together, under one hold of the recorder's queue. Any
  // other event changes the state only after everything before it has gone on, as it would one
  // at a time.
  asio::awaitable<std::optional<LiveEnd>> on_events() {
    std::size_t sent = 0;
    for (std::size_t i = 0; i < taken_.size(); ++i) {
      if (taken_[i].holds<events::Message>()) continue;
      if (!co_await pass_on(sent, i)) co_return RecorderGone{};
      if (auto end = on_event(taken_[i])) co_return end;
    }
    if (!co_await pass_on(sent, taken_.size())) co_return RecorderGone{};
    co_return std::nullopt;
  }

  // Passes the taken events from `sent` up to `until` on to the recorder, waiting for room when
  // its queue is full; false when the recorder is gone.
  asio::awaitable<bool> pass_on(std::size_t& sent, std::size_t until) {
    while (sent < until) {
      const auto queued = out_.try_send_many(std::span<irc::Event>(taken_).subspan(sent, until - sent));
      if (!queued) co_return false;
      sent += *queued;
      if (sent == until) break;
      // Full: wait for room for the next one.
      if (co_await out_.send(std::move(taken_[sent]))) co_return false;
      ++sent;
    }
    co_return true;
  }

  // Updates the task's state from one event before it is passed on; how the live phase ends,
  // when the event ends it.
  std::optional<LiveEnd> on_event(const irc::Event& event) {
    if (const auto* lost = event.get_if<events::ConnectionLost>()) return Lost{lost->reason};
    if (const auto* done = event.get_if<events::Disconnected>()) return Ended{done->reason};
    if (const auto* renamed = event.get_if<events::NicknameChanged>()) {
      shown_nickname_ = renamed->nickname;
    } else if (event.holds<events::Connected>()) {
      was_registered_ = true;
      attempt_ = 0;
      with_keys([](ChannelKeys& keys) { keys.drop_all_pending(); });
      start_post_registration();
    } else if (const auto* c = event.get_if<events::Casemapping>()) {
      mapping_ = c->mapping;
      with_keys([&](ChannelKeys& keys) { keys.set_casemapping(c->mapping); });
    } else if (const auto* j = event.get_if<events::Joined>()) {
      with_keys([&](ChannelKeys& keys) { keys.joined(j->channel); });
      if (!remembers(j->channel)) remembered_.push_back(j->channel);
    } else if (const auto* f = event.get_if<events::JoinFailed>()) {
      with_keys([&](ChannelKeys& keys) { keys.drop_pending(f->channel); });
      if (f->reason == kKeyRefused && remembers(f->channel)) {
        forget_channel(f->channel);
        with_keys([&](ChannelKeys& keys) { keys.forget(f->channel); });
      }
    } else if (const auto* p = event.get_if<events::PartFailed>()) {
      leave(p->channel);
    } else if (const auto* l = event.get_if<events::Left>()) {
      leave(l->channel);
    } else if (const auto* k = event.get_if<events::Kicked>()) {
      leave(k->channel);
    } else if (const auto* m = event.get_if<events::ChannelModes>()) {
      std::optional<std::string_view> key;
      const auto it = std::find_if(m->modes.begin(), m->modes.end(), [](const auto& s) { return s.mode == U'k'; });
      if (it != m->modes.end()) key = it->argument;
      with_keys([&](ChannelKeys& keys) { keys.modes(m->channel, key); });
    }
    return std::nullopt;
  }

  [[nodiscard]] bool remembers(std::string_view channel) const {
    return std::any_of(remembered_.begin(), remembered_.end(),
                       [&](const std::string& name) { return mapping_.equal(name, channel); });
  }
  void forget_channel(std::string_view channel) {
    std::erase_if(remembered_, [&](const std::string& name) { return mapping_.equal(name, channel); });
  }
  void leave(const std::string& channel) {
    forget_channel(channel);
    with_keys([&](ChannelKeys& keys) { keys.left(channel); });
  }

  void start_post_registration() {
    auto session = current();
    if (!session) return;
    std::vector<std::string> channels = remembered_;
    for (const auto& entry : autojoin_)
      if (std::none_of(channels.begin(), channels.end(), [&](const std::string& c) { return mapping_.equal(c, entry); }))
        channels.push_back(entry);
    std::vector<RejoinPair> pairs;
    if (auto keys = keys_->lock()) {
      pairs.reserve(channels.size());
      for (auto& channel : channels) {
        SecretBuffer key = (*keys)->key(channel);
        pairs.push_back(RejoinPair{std::move(channel), std::move(key)});
      }
    }
    std::vector<std::string> notices;
    if (notices_) notices = std::move(*std::exchange(notices_, std::nullopt));
    SetupWork work{std::move(*session), std::move(pairs), on_connect_, out_, identify_ ? std::optional(identify_->clone()) : std::nullopt,
                   std::move(notices)};
    asio::co_spawn(executor_, post_registration(std::move(work), sleep_), asio::detached);
  }

  // The wait between attempts and the next attempt; false when the task has ended.
  asio::awaitable<bool> reconnect(const std::string& reason) {
    set_slot(std::nullopt);
    ++attempt_;
    const Span delay = policy_.delay(attempt_, jitter_());
    // Values awaited on are built first: GCC 12 destroys temporaries of an awaited expression twice.
    irc::Event reconnecting = events::Reconnecting{reason, attempt_, delay.seconds};
    const auto failed = co_await out_.send(std::move(reconnecting));
    if (failed) co_return false;

    // Waiting phase. Stop and wake are looked at first, from a random one; the delay is seen
    // only by waiting for it.
    enum class Next { attempt, woke, stop };
    std::optional<Next> next;
    while (!next) {
      const bool stop_first = random_() % 2 == 0;
      if (stop_first && stop_requested())
        next = Next::stop;
      else if (wake_.take())
        next = Next::woke;
      else if (stop_requested())
        next = Next::stop;
      else {
        auto stop = stop_;
        auto won = co_await (sleep_(delay.to_duration()) || wake_.noticed() || stop.changed());
        if (won.index() == 0) next = Next::attempt;
      }
    }
    if (*next == Next::stop) {
      co_await finish(gone_);
      co_return false;
    }
    if (*next == Next::woke) attempt_ = 0;

    auto started = setup_(Earlier{true, shown_nickname_});
    if (!started) {
      const std::string sentence = started.error().text;
      co_await finish(sentence);
      co_return false;
    }
    events_ = std::move(started->second);
    set_slot(std::move(started->first));
    co_return true;
  }

  asio::awaitable<void> finish(std::string reason) {
    set_slot(std::nullopt);
    irc::Event last = events::Disconnected{std::move(reason)};
    (void)co_await out_.send(std::move(last));
  }

  asio::any_io_executor executor_;
  Setup setup_;
  ReconnectPolicy policy_;
  std::vector<std::string> autojoin_;
  std::vector<std::string> on_connect_;
  std::optional<std::vector<std::string>> notices_;
  std::optional<Identify> identify_;
  Sleep sleep_;
  std::function<double()> jitter_;
  WakeCheck wake_;
  std::shared_ptr<Guarded<std::optional<irc::Session>>> slot_;
  runtime::WatchReceiver<bool> stop_;
  std::shared_ptr<Guarded<ChannelKeys>> keys_;
  std::shared_ptr<std::atomic<bool>> quitting_;
  runtime::Receiver<irc::Event> events_;
  runtime::Sender<irc::Event> out_;
  std::vector<irc::Event> taken_;  // from the session's queue, being passed on
  std::minstd_rand random_;
  std::uint32_t attempt_ = 0;
  bool was_registered_ = false;
  Casemapping mapping_ = Casemapping::rfc1459;
  std::vector<std::string> remembered_;
  // The own nickname as the last "nicknameChanged" passed on gave it: what the recorder shows. A
  // new session is welcomed against it, so that its nickname reaches the recorder when it differs.
  std::optional<std::string> shown_nickname_;
  const std::string gone_{kDisconnected};
};

asio::awaitable<void> run_task(std::unique_ptr<Task> task) { co_await task->run(); }

}  // namespace

Result<Connection::Started, TextError> Connection::start_with_setup(const asio::any_io_executor& executor, Setup setup,
                                                                     Options options, Timing timing) {
  auto first = setup(Earlier{});
  if (!first) return first.error();
  const asio::any_io_executor strand = asio::make_strand(executor);
  auto slot = std::make_shared<SessionSlot>(std::in_place, std::move(first->first));
  auto [out, recorder] = runtime::channel<irc::Event>(strand, recorder_queue_capacity);
  auto [stop_sender, stop_receiver] = runtime::watch<bool>(strand, false);
  auto keys = std::make_shared<Guarded<ChannelKeys>>();
  auto quitting = std::make_shared<std::atomic<bool>>(false);
  auto task = std::make_unique<Task>(strand, std::move(setup), std::move(options), std::move(timing), slot,
                                     std::move(stop_receiver), keys, quitting, std::move(first->second), std::move(out));
  asio::co_spawn(strand, run_task(std::move(task)), asio::detached);
  return Started{Connection(std::move(slot), std::move(stop_sender), std::move(keys), std::move(quitting)),
                 std::move(recorder)};
}

std::optional<irc::Session> Connection::session() const {
  auto slot = slot_->lock();
  if (!slot) return std::nullopt;
  return **slot;
}

void Connection::disconnect() const {
  auto stop = stop_;  // send() is not const; the copy addresses the same value
  stop.send(true);
}

// The coroutines own a copy of the handle, so a caller's copy may go while they run.
asio::awaitable<void> Connection::quit_with(Connection self, std::string message) {
  if (auto session = self.session()) {
    self.quitting_->store(true);
    const std::string line = message.empty() ? std::string("QUIT") : "QUIT :" + message;
    const auto sent = co_await session->raw(line);
    if (sent) (void)co_await runtime::with_timeout(std::chrono::seconds(1), session->closed());
  }
  self.disconnect();
}

asio::awaitable<void> Connection::quit(std::string message) const { return quit_with(*this, std::move(message)); }

asio::awaitable<Result<void, TextError>> Connection::join_with(Connection self, std::string channel, SecretBuffer key) {
  auto session = self.session();
  if (!session) co_return TextError::of(std::string(kNotConnected));
  if (auto keys = self.keys_->lock()) (*keys)->request(channel, key.clone());
  auto answer = co_await session->join_with_key(channel, std::move(key));
  if (!answer)
    if (auto keys = self.keys_->lock()) (*keys)->drop_pending(channel);
  co_return answer;
}

asio::awaitable<Result<void, TextError>> Connection::join(std::string channel, SecretBuffer key) const {
  return join_with(*this, std::move(channel), std::move(key));
}

std::vector<std::string> Connection::confirmed_keys_for_test() const {
  std::vector<std::string> out;
  if (auto keys = keys_->lock())
    for (const auto& name : (*keys)->confirmed_channels()) out.push_back(name + "=" + std::string((*keys)->key(name).view()));
  return out;
}

}  // namespace kivo_core::connection
