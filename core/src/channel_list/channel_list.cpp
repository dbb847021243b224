#include "channel_list/channel_list.hpp"

#include "base/guarded.hpp"
#include "channel_list/search.hpp"

#include <unordered_map>
#include <utility>
#include <vector>

namespace kivo_core {

namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;
using Status = ChannelListStatus;

constexpr std::string_view poisoned = "channel list lock poisoned";
constexpr auto stall_after = 10s;
constexpr auto retry_pending_after = 120s;
constexpr auto refresh_after = 300s;

// Entries are immutable and shared, so a search copies pointers under the lock, not texts.
using Entry = std::shared_ptr<const ChannelEntry>;

// The cached answer in arrival order, with an index by exact name (not folded). Each index key
// views the name inside its own entry.
struct Entries {
  std::vector<Entry> list;
  std::unordered_map<std::string_view, std::size_t> index;

  void swap(Entries& other) noexcept {
    list.swap(other.list);
    index.swap(other.index);
  }
};

using Snapshot = std::shared_ptr<const std::vector<Entry>>;

struct State {
  Entries entries;
  // The entries as the last search copied them, shared by searches until the list changes.
  Snapshot snapshot;
  std::string chantypes = "#&";
  TimePoint changed_at;
  bool supports_list = false;
  bool pending_clear = false;
  bool fetched_once = false;
  Status status = Status::idle;

  [[nodiscard]] bool fetching() const { return status == Status::requested || status == Status::receiving; }
};

}  // namespace

struct ChannelList::Shared {
  Clock now;
  Guarded<State> state;
};

ChannelList::ChannelList() : ChannelList(Clock([] { return std::chrono::steady_clock::now(); })) {}

ChannelList::ChannelList(Clock now) : shared_(std::make_shared<Shared>()) {
  shared_->now = std::move(now);
  shared_->state.lock_or_fatal(poisoned)->changed_at = shared_->now();
}

void ChannelList::requested() {
  auto s = shared_->state.lock_or_fatal(poisoned);
  s->changed_at = shared_->now();
  if (s->status == Status::receiving) return;  // the reception goes on
  s->status = Status::requested;
  s->pending_clear = true;
}

void ChannelList::abandon() {
  auto s = shared_->state.lock_or_fatal(poisoned);
  if (s->status != Status::requested) return;
  s->status = Status::idle;
  s->pending_clear = false;
}

void ChannelList::started() {
  auto s = shared_->state.lock_or_fatal(poisoned);
  if (!s->fetching()) return;
  s->status = Status::receiving;
  s->changed_at = shared_->now();
}

void ChannelList::push(std::string channel, std::uint32_t users, std::string topic) {
  Entry entry = std::make_shared<const ChannelEntry>(ChannelEntry{std::move(channel), users, std::move(topic)});
  // What this reply replaces is freed after the lock is released.
  Entries replaced;
  Entry previous;
  Snapshot stale;
  auto s = shared_->state.lock_or_fatal(poisoned);
  if (!s->fetching()) return;
  s->status = Status::receiving;
  s->changed_at = shared_->now();
  if (s->pending_clear) {
    s->pending_clear = false;
    replaced.swap(s->entries);
    if (s->snapshot) stale = std::move(s->snapshot);
  }
  Entries& entries = s->entries;
  auto known = entries.index.find(entry->channel);
  if (known != entries.index.end()) {
    // Same name: the key must view the new entry's name before the old entry goes.
    const std::size_t at = known->second;
    auto node = entries.index.extract(known);
    node.key() = entry->channel;
    entries.index.insert(std::move(node));
    previous = std::exchange(entries.list[at], std::move(entry));
    if (s->snapshot) stale = std::move(s->snapshot);
    return;
  }
  if (entries.list.size() >= max_entries) return;  // dropped at the cap; known channels still update
  if (s->snapshot) stale = std::move(s->snapshot);
  entries.index.emplace(entry->channel, entries.list.size());
  entries.list.push_back(std::move(entry));
}

void ChannelList::finished() {
  Entries replaced;
  Snapshot stale;
  auto s = shared_->state.lock_or_fatal(poisoned);
  if (!s->fetching()) return;
  s->status = Status::updated;
  s->changed_at = shared_->now();
  s->fetched_once = true;
  if (s->pending_clear) {  // the answer had no entry at all
    replaced.swap(s->entries);
    if (s->snapshot) stale = std::move(s->snapshot);
  }
  s->pending_clear = false;
}

void ChannelList::support(bool safelist, std::optional<std::string> chantypes) {
  auto s = shared_->state.lock_or_fatal(poisoned);
  if (safelist) s->supports_list = true;
  if (chantypes) s->chantypes = std::move(*chantypes);
}

bool ChannelList::wants_fetch() const {
  auto s = shared_->state.lock_or_fatal(poisoned);
  const auto elapsed = shared_->now() - s->changed_at;
  switch (s->status) {
    case Status::idle: return s->supports_list;
    case Status::requested:
    case Status::receiving: return elapsed > retry_pending_after && (s->supports_list || s->fetched_once);
    case Status::updated: return elapsed > refresh_after;
  }
  return false;
}

ChannelListInfo ChannelList::info(std::string_view query) const {
  ChannelListInfo info;
  Snapshot entries;
  std::string chantypes;
  std::chrono::steady_clock::duration elapsed{};
  {
    auto s = shared_->state.lock_or_fatal(poisoned);
    elapsed = shared_->now() - s->changed_at;
    info.status = s->status;
    info.total = s->entries.list.size();
    info.supportsList = s->supports_list;
    if (!s->snapshot) s->snapshot = std::make_shared<const std::vector<Entry>>(s->entries.list);
    entries = s->snapshot;
    chantypes = s->chantypes;
  }
  info.connected = true;
  info.stalled = (info.status == Status::requested || info.status == Status::receiving) && elapsed > stall_after;
  if (info.status == Status::updated) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    info.updatedSecondsAgo = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
  }
  std::vector<const ChannelEntry*> view;
  view.reserve(entries->size());
  for (const Entry& e : *entries) view.push_back(e.get());
  const std::vector<std::size_t> best = channel_list::rank(view, query, chantypes, max_results);
  info.entries.reserve(best.size());
  for (std::size_t i : best) info.entries.push_back(*view[i]);
  return info;
}

void ChannelList::poison_for_test() { shared_->state.poison_for_test(); }

}  // namespace kivo_core
