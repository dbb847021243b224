// The commands on one server's conversations: which ones the sidebar lists, closing and
// reopening them, their stored history and their unsent drafts. Each is one store call; every
// rule (folding names, what a draft keeps, which server is current) is the store's.

#include "commands/conversation_groups.hpp"
#include "dispatch/registry.hpp"
#include "profile/store_access.hpp"
#include "servers/database.hpp"
#include "state/app.hpp"

#include <cstdint>
#include <optional>

namespace kivo_desktop::commands {

namespace {

using kivo_core::servers::ServerStore;
using kivo_core::servers::StoredMessage;

// The most messages one history page holds.
constexpr std::uint32_t history_page = 1000;

Answer list_buffers(Args& args, App& app) {
  const auto id = args.integer("id");
  auto buffers = with_store(*app.profile, [&](ServerStore& store) { return store.buffers(id); });
  if (!buffers) return buffers.error();
  return answer_texts(*buffers);
}

Answer set_buffer_closed(Args& args, App& app) {
  const auto id = args.integer("id");
  const std::string& buffer = args.text("buffer");
  const bool closed = args.flag("closed");
  auto done = with_store(*app.profile, [&](ServerStore& store) { return store.set_buffer_closed(id, buffer, closed); });
  if (!done) return done.error();
  return answer_null();
}

Answer load_history(Args& args, App& app) {
  const auto id = args.integer("id");
  const std::string& buffer = args.text("buffer");
  // With `after`: the messages stored after that one, oldest first, a page at a time.
  const std::optional<std::int64_t> after = args.optional_integer("after");
  auto messages = with_store(*app.profile, [&](ServerStore& store) {
    return after ? store.history_after(id, buffer, *after, history_page) : store.history(id, buffer, history_page);
  });
  if (!messages) return messages.error();
  return answer_list(*messages, [](std::string& out, const StoredMessage& m) { to_json(out, m); });
}

Answer load_draft(Args& args, App& app) {
  const auto id = args.integer("id");
  const std::string& buffer = args.text("buffer");
  auto draft = with_store(*app.profile, [&](ServerStore& store) { return store.load_draft(id, buffer); });
  if (!draft) return draft.error();
  return answer_optional_text(*draft);
}

Answer save_draft(Args& args, App& app) {
  const auto id = args.integer("id");
  const std::string& buffer = args.text("buffer");
  const std::string& text = args.text("text");
  auto done = with_store(*app.profile, [&](ServerStore& store) { return store.save_draft(id, buffer, text); });
  if (!done) return done.error();
  return answer_null();
}

}  // namespace

void register_buffer_commands(Registry& registry) {
  registry.sync("list_buffers", list_buffers);
  registry.sync("set_buffer_closed", set_buffer_closed);
  registry.sync("load_history", load_history);
  registry.sync("load_draft", load_draft);
  registry.sync("save_draft", save_draft);
}

}  // namespace kivo_desktop::commands
