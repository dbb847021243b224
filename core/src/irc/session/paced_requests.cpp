/*
 * Queues WHO and MODE requests in two deques that read as one sequence, head_ before tail_.
 * Entries of one folded name share a Channel record, so dropping a channel clears one flag instead
 * of searching the deques. settle moves leading WHO requests from tail_ to head_, which gives
 * insert_who_before_modes its place and lets pop_front pick the right deque. The live and dropped
 * counters are kept apart because the deque sizes include dropped entries.
 */
#include "irc/session/paced_requests.hpp"

#include "casemapping.hpp"

#include <utility>

namespace kivo_core::irc {

namespace {

// Dropped requests are swept out once they outnumber the live ones and this many.
constexpr std::size_t sweep_floor = 1024;

std::string_view text_of(PacedRequests::Kind kind) { return kind == PacedRequests::Kind::who ? "WHO" : "MODE"; }

}  // namespace

// What the queue holds for one channel. A channel that is left stops counting: its requests are
// dropped where they stand.
struct PacedRequests::Channel {
  std::string folded;
  // Entries keep this record alive after channels_ lets go of it. A channel queued again gets a
  // new record, so its old entries stay dropped.
  bool counts = true;
  std::size_t total = 0;
  std::size_t whos = 0;
  std::size_t in_head = 0;
};

PacedRequests::PacedRequests() = default;
PacedRequests::~PacedRequests() = default;
PacedRequests::PacedRequests(PacedRequests&&) noexcept = default;
PacedRequests& PacedRequests::operator=(PacedRequests&&) noexcept = default;

const std::shared_ptr<PacedRequests::Channel>& PacedRequests::channel_of(const std::string& folded) {
  auto& slot = channels_[folded];
  if (!slot) {
    slot = std::make_shared<Channel>();
    slot->folded = folded;
  }
  return slot;
}

void PacedRequests::append(Kind kind, std::string argument, const std::string& folded) {
  const auto& channel = channel_of(folded);
  ++channel->total;
  if (kind == Kind::who) ++channel->whos;
  ++live_;
  tail_.push_back(Entry{kind, std::move(argument), channel});
}

void PacedRequests::insert_who_before_modes(std::string argument, const std::string& folded) {
  // With WHO a, MODE b, WHO c queued, settling puts WHO a in head_, so a new WHO d lands behind it
  // and the order becomes a, d, b, c.
  settle();
  const auto& channel = channel_of(folded);
  ++channel->total;
  ++channel->whos;
  ++channel->in_head;
  ++live_;
  ++head_live_;
  head_.push_back(Entry{Kind::who, std::move(argument), channel});
}

// Moves the WHO requests at the front of `tail` to `head` and drops the dropped ones there, so
// that `tail` starts with a live MODE or is empty. Each request moves once.
void PacedRequests::settle() {
  while (!tail_.empty()) {
    Entry& front = tail_.front();
    if (!front.channel->counts) {
      tail_.pop_front();
      --dropped_;
    } else if (front.kind == Kind::who) {
      // Raised while front still owns its channel; the move below empties that pointer.
      ++front.channel->in_head;
      ++head_live_;
      head_.push_back(std::move(front));
      tail_.pop_front();
    } else {
      break;
    }
  }
}

bool PacedRequests::who_ahead_of_modes() {
  settle();
  return head_live_ > 0;
}

void PacedRequests::take(const Entry& entry, bool from_head) {
  Channel& channel = *entry.channel;
  --live_;
  --channel.total;
  if (entry.kind == Kind::who) --channel.whos;
  if (from_head) {
    --head_live_;
    --channel.in_head;
  }
  if (channel.total == 0) {
    channel.counts = false;
    // The entry still shares the record, so channel.folded stays valid as the key while the map
    // slot goes.
    channels_.erase(channel.folded);
  }
}

PacedRequest PacedRequests::pop_front() {
  settle();
  // settle clears dropped requests from the front of tail_ alone, so those in head_ are skipped
  // here. With live_ above zero, the deque chosen next starts with a live request.
  while (!head_.empty() && !head_.front().channel->counts) {
    head_.pop_front();
    --dropped_;
  }
  const bool from_head = !head_.empty();
  auto& source = from_head ? head_ : tail_;
  Entry entry = std::move(source.front());
  source.pop_front();
  take(entry, from_head);
  return PacedRequest{text_of(entry.kind), std::move(entry.argument)};
}

void PacedRequests::remove_channel(const std::string& folded) {
  const auto it = channels_.find(folded);
  if (it == channels_.end()) return;
  Channel& channel = *it->second;
  channel.counts = false;
  live_ -= channel.total;
  head_live_ -= channel.in_head;
  dropped_ += channel.total;
  channels_.erase(it);
  // A sweep passes over both deques, so it waits until it removes more than half of what is held:
  // 1025 dropped against 1000 live is swept, 1024 against none is not.
  if (dropped_ > live_ && dropped_ > sweep_floor) sweep();
}

void PacedRequests::sweep() {
  const auto keep = [](std::deque<Entry>& queue) {
    std::deque<Entry> kept;
    for (auto& entry : queue)
      if (entry.channel->counts) kept.push_back(std::move(entry));
    queue.swap(kept);
  };
  keep(head_);
  keep(tail_);
  dropped_ = 0;
}

bool PacedRequests::append_who_once(std::string argument, const std::string& folded) {
  auto& slot = channels_[folded];
  if (!slot) {
    slot = std::make_shared<Channel>();
    slot->folded = folded;
  } else if (slot->whos > 0) {
    return false;
  }
  ++slot->total;
  ++slot->whos;
  ++live_;
  tail_.push_back(Entry{Kind::who, std::move(argument), slot});
  return true;
}

bool PacedRequests::has_who(const std::string& folded) const {
  const auto it = channels_.find(folded);
  return it != channels_.end() && it->second->whos > 0;
}

std::vector<PacedRequest> PacedRequests::entries() const {
  std::vector<PacedRequest> out;
  out.reserve(live_);
  for (const auto* queue : {&head_, &tail_})
    for (const auto& entry : *queue)
      if (entry.channel->counts) out.push_back(PacedRequest{text_of(entry.kind), entry.argument});
  return out;
}

void PacedRequests::refold(const Casemapping& mapping) {
  std::deque<Entry> head = std::move(head_);
  std::deque<Entry> tail = std::move(tail_);
  *this = PacedRequests();
  // The old records live on through the local deques, so their flags can still be read after the
  // reset. Replaying head first, while tail_ is empty, keeps the order; names that now fold alike
  // come to share one record.
  for (auto* queue : {&head, &tail})
    for (auto& entry : *queue) {
      if (!entry.channel->counts) continue;
      const std::string folded = mapping.fold(entry.argument);
      if (queue == &head)
        insert_who_before_modes(std::move(entry.argument), folded);
      else
        append(entry.kind, std::move(entry.argument), folded);
    }
}

}  // namespace kivo_core::irc
