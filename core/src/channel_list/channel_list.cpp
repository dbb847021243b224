#include "channel_list/channel_list.hpp"

#include "base/guarded.hpp"
#include "channel_list/search.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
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

// The cached answer in arrival order, with an open-addressing index by exact name (not folded):
// each slot holds a position in `list` plus one (0 is empty) and the name's hash.
class Entries {
 public:
  [[nodiscard]] const std::vector<Entry>& list() const { return list_; }
  [[nodiscard]] std::size_t size() const { return list_.size(); }
  // What the entries take: their texts, the entry records and the index.
  [[nodiscard]] std::size_t bytes() const { return bytes_; }
  [[nodiscard]] static std::size_t bytes_of(const ChannelEntry& e) {
    return sizeof(ChannelEntry) + 2 * sizeof(Entry) + sizeof(Slot) * 4 + e.channel.size() + e.topic.size();
  }

  // The position of the entry named `name`, or nothing.
  [[nodiscard]] std::optional<std::size_t> find(std::string_view name) const {
    if (slots_.empty()) return std::nullopt;
    const std::size_t hash = std::hash<std::string_view>{}(name);
    for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
      const Slot& slot = slots_[i];
      if (slot.position == 0) return std::nullopt;
      if (slot.hash == hash && list_[slot.position - 1]->channel == name) return slot.position - 1;
    }
  }
  // Replaces the entry at `position` with one of the same name; answers the old one.
  Entry replace(std::size_t position, Entry entry) {
    bytes_ += bytes_of(*entry);
    Entry old = std::exchange(list_[position], std::move(entry));
    bytes_ -= bytes_of(*old);
    return old;
  }
  // Adds an entry whose name is not in the list yet.
  void add(Entry entry) {
    if ((list_.size() + 1) * 2 > slots_.size()) grow();
    place(std::hash<std::string_view>{}(entry->channel), list_.size() + 1);
    bytes_ += bytes_of(*entry);
    list_.push_back(std::move(entry));
  }

  void swap(Entries& other) noexcept {
    list_.swap(other.list_);
    slots_.swap(other.slots_);
    std::swap(bytes_, other.bytes_);
  }

 private:
  struct Slot {
    std::size_t position = 0;
    std::size_t hash = 0;
  };
  [[nodiscard]] std::size_t mask() const { return slots_.size() - 1; }
  void place(std::size_t hash, std::size_t position) {
    std::size_t i = hash & mask();
    while (slots_[i].position != 0) i = (i + 1) & mask();
    slots_[i] = Slot{position, hash};
  }
  void grow() {
    std::vector<Slot> old(slots_.empty() ? 64 : slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old)
      if (slot.position != 0) place(slot.hash, slot.position);
  }

  std::vector<Entry> list_;
  std::vector<Slot> slots_;  // a power of two in size, at most half full
  std::size_t bytes_ = 0;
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
  if (const auto known = entries.find(entry->channel)) {
    previous = entries.replace(*known, std::move(entry));
    if (s->snapshot) stale = std::move(s->snapshot);
    return;
  }
  // Dropped at the caps; known channels still update.
  if (entries.size() >= max_entries || entries.bytes() + Entries::bytes_of(*entry) > max_bytes) return;
  if (s->snapshot) stale = std::move(s->snapshot);
  entries.add(std::move(entry));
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
    info.total = s->entries.size();
    info.supportsList = s->supports_list;
    if (!s->snapshot) s->snapshot = std::make_shared<const std::vector<Entry>>(s->entries.list());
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
