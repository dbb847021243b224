// The event feed's commands: `subscribe_server`, `next_events` and `unsubscribe`.

#include "commands/command_groups.hpp"
#include "dispatch/registry.hpp"
#include "state/app.hpp"
#include "state/event_feed.hpp"

#include <boost/asio/awaitable.hpp>

namespace kivo_desktop::commands {

namespace {

Answer subscribe_server_body(Args& args, App& app) {
  auto subscribed = subscribe_server(args.integer("id"), app.sessions, app.views);
  if (!subscribed) return subscribed.error();
  if (!*subscribed) return answer_null();
  return answer_record([&](std::string& out) { append_json(**subscribed, out); });
}

kivo_core::lib::Awaitable<Answer> next_events_body(Args args, App& app) {
  auto batch = co_await next_events(args.unsigned_integer("subscription"), app.views);
  if (!batch) co_return batch.error();
  co_return answer_record([&](std::string& out) {
    // A full answer runs to some 64 KB: made in one piece, it is not copied while it grows.
    out.reserve(64 + 320 * batch->events.size());
    append_view_batch_json(*batch, out);
  });
}

Answer unsubscribe_body(Args& args, App& app) {
  unsubscribe(args.unsigned_integer("subscription"), app.views);
  return answer_null();
}

}  // namespace

void register_feed_commands(Registry& registry) {
  registry.sync("subscribe_server", subscribe_server_body);
  registry.async("next_events", next_events_body);
  registry.sync("unsubscribe", unsubscribe_body);
}

}  // namespace kivo_desktop::commands
