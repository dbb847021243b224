#include "state/event_feed.hpp"

#include "base/json_writer.hpp"

#include <boost/asio/awaitable.hpp>

#include <utility>
#include <vector>

namespace kivo_desktop {

using kivo_core::TextError;
using kivo_core::journal::Batch;

kivo_core::Result<std::optional<FeedSubscription>, TextError> subscribe_server(std::int64_t id, Sessions& sessions,
                                                                                Views& views) {
  // Destroyed after both locks are released: the connection and core of an ended entry, and
  // the handles of replaced views.
  SessionEntry removed;
  std::vector<View> replaced;

  auto map = lock_sessions(sessions);
  if (!map) return map.error();
  const auto entry = (*map)->find(id);
  if (entry == (*map)->end() || !entry->second.journal) return std::optional<FeedSubscription>();
  const std::shared_ptr<kivo_core::journal::Core> journal = entry->second.journal;
  if (journal->is_closed()) {
    // The connection has ended: this subscription answers its final state, and the next one
    // finds no entry.
    removed = std::move(entry->second);
    (*map)->erase(entry);
  }

  auto table = lock_views(views);
  if (!table) return table.error();
  auto& all = (*table)->views;
  for (auto it = all.begin(); it != all.end();) {
    if (it->second.server_id != id) {
      ++it;
      continue;
    }
    it->second.subscription.cancel();
    replaced.push_back(std::move(it->second));
    it = all.erase(it);
  }
  auto subscribed = journal->subscribe(view_queue_capacity);
  const std::uint64_t view_id = ++(*table)->last_id;
  all.emplace(view_id, View{id, std::move(subscribed.subscription)});
  return std::optional<FeedSubscription>(FeedSubscription{view_id, std::move(subscribed.snapshot)});
}

kivo_core::lib::Awaitable<kivo_core::Result<Batch, TextError>> next_events(std::uint64_t view_id, Views& views) {
  std::optional<kivo_core::journal::Subscription> subscription;
  {
    auto table = lock_views(views);
    if (!table) co_return table.error();
    const auto found = (*table)->views.find(view_id);
    if (found != (*table)->views.end()) subscription = found->second.subscription;
  }
  if (!subscription) co_return Batch::closed();

  Batch batch = co_await subscription->next_batch(view_batch_size);
  if (!batch.is_events()) {
    // The end reaches one waiting read; cancelling again passes it on to any other read of
    // this view, which would otherwise wait for ever. The queue is empty already.
    subscription->cancel();
    // Resync and closed are each answered once; the view is gone after them. A poisoned map
    // keeps the entry, which answers the same again.
    std::optional<View> ended;
    if (auto table = lock_views(views)) {
      const auto found = (*table)->views.find(view_id);
      if (found != (*table)->views.end()) {
        ended.emplace(std::move(found->second));
        (*table)->views.erase(found);
      }
    }
  }
  co_return std::move(batch);
}

void unsubscribe(std::uint64_t view_id, Views& views) {
  std::optional<View> removed;
  {
    auto table = lock_views(views);
    if (!table) return;
    const auto found = (*table)->views.find(view_id);
    if (found == (*table)->views.end()) return;
    removed = std::move(found->second);
    (*table)->views.erase(found);
  }
  // After `Views` is released: a queue lock is never taken under it here.
  removed->subscription.cancel();
}

void append_json(const FeedSubscription& subscribed, std::string& out) {
  kivo_core::json::ObjectWriter o(out);
  o.unsigned_integer("subscription", subscribed.view_id);
  kivo_core::journal::append_json(subscribed.snapshot, o.key("snapshot"));
  o.end();
}

void append_view_batch_json(const Batch& batch, std::string& out) {
  kivo_core::json::ObjectWriter o(out);
  switch (batch.kind) {
    case Batch::Kind::events: {
      o.string("type", "events");
      kivo_core::json::ArrayWriter events(o.key("events"));
      for (const auto& event : batch.events) kivo_core::journal::append_json(event, events.next());
      events.end();
      break;
    }
    case Batch::Kind::resync:
      o.string("type", "resync");
      break;
    case Batch::Kind::closed:
      o.string("type", "closed");
      break;
  }
  o.end();
}

}  // namespace kivo_desktop
