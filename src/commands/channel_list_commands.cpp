// Fetching and searching a server's channel list. The session keeps the LIST answer in its
// channel-list cache; `request_channel_list` decides whether a new LIST is worth sending and
// sends it, `search_channel_list` searches the cache on the blocking pool.

#include "channel_list/channel_list.hpp"
#include "commands/session_groups.hpp"
#include "dispatch/registry.hpp"
#include "irc/session/session.hpp"
#include "runtime/blocking.hpp"
#include "state/app.hpp"
#include "state/live_session.hpp"
#include "tasks/runtime.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <utility>

namespace kivo_desktop::commands {

namespace {

using kivo_core::ChannelListInfo;
using kivo_core::lib::Awaitable;

// What the search answers for a server without a live session: "connected" false alone tells
// it apart from any answer of a live one.
ChannelListInfo not_connected_info() {
  ChannelListInfo info;
  info.status = kivo_core::ChannelListStatus::idle;
  info.total = 0;
  info.supportsList = true;
  info.connected = false;
  info.stalled = false;
  return info;
}

Awaitable<Answer> request_channel_list(Args args, App& app) {
  auto session = live_session(app.sessions, args.integer("id"));
  if (!session) co_return session.error();
  const auto& list = session->channel_list();
  // Unforced, a LIST goes out only when the cache wants one; the test and the mark are two steps.
  if (!args.flag("force") && !list->wants_fetch()) co_return answer_null();
  list->requested();
  auto sent = co_await session->send_line("LIST", std::nullopt);
  if (!sent) {
    list->abandon();
    co_return sent.error();
  }
  co_return answer_null();
}

Awaitable<Answer> search_channel_list(Args args, App& app) {
  auto session = live_session(app.sessions, args.integer("id"));
  if (!session) co_return kivo_core::to_json(not_connected_info());
  // The job owns its copy of the session handle and the query; it sorts up to 100000 entries,
  // so it never runs on a runtime worker.
  auto job = [list = session->channel_list(), query = args.text("query")] { return list->info(query); };
  auto info = co_await kivo_core::runtime::run_blocking(app.runtime->blocking_pool(), std::move(job));
  if (!info) co_return failure("The channel list is unavailable.");
  co_return kivo_core::to_json(*info);
}

}  // namespace

void register_channel_list_commands(Registry& registry) {
  registry.async("request_channel_list", request_channel_list);
  registry.async("search_channel_list", search_channel_list);
}

}  // namespace kivo_desktop::commands
