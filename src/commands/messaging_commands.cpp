// The seven commands that send on a server's live session: messages, multi-line messages,
// notices, CTCP queries, raw lines, typing notices and read markers. The session owns the line
// formats, the length limit, the joined-channel and echo rules; these bodies own the order of
// the steps, the storing of sent messages the server will not echo, and the answers.
//
// Every body looks the live session up first, so a server without one answers "Server is not
// connected." whatever its other arguments are, and answers only once the session task has
// written (or refused) the line.

#include "commands/session_answers.hpp"
#include "commands/session_groups.hpp"
#include "dispatch/registry.hpp"
#include "irc/session/session.hpp"
#include "runtime/blocking.hpp"
#include "servers/database.hpp"
#include "state/app.hpp"
#include "state/live_session.hpp"
#include "tasks/runtime.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kivo_desktop::commands {

namespace {

namespace json = kivo_core::json;
using kivo_core::irc::Sent;
using kivo_core::irc::Session;
using kivo_core::lib::Awaitable;

// What storing a sent line came to.
struct Stored {
  std::optional<std::int64_t> id;  // none: history keeping is off, or storing failed
  bool failed = false;
};

// [stored id or null, storage failed, sender, echoed], written without spaces.
Answer send_answer(const Stored& stored, const Sent& sent) {
  std::string out;
  json::ArrayWriter array(out);
  if (stored.id)
    json::write_int(array.next(), *stored.id);
  else
    json::write_null(array.next());
  json::write_bool(array.next(), stored.failed);
  json::write_string(array.next(), sent.nickname);
  json::write_bool(array.next(), sent.echoed);
  array.end();
  return out;
}

// Stores a line the server will not echo, on the blocking pool, and waits for it. The target is
// stored as the page sent it (the store folds the conversation name). Whatever goes wrong here
// never fails the send: the line is out, and the answer says that storing failed.
Awaitable<Stored> store_sent_line(App& app, SharedStore store, std::int64_t id, std::string target, std::string sender,
                                  std::string text) {
  auto job = [store = std::move(store), id, target = std::move(target), sender = std::move(sender),
              text = std::move(text)]() -> Stored {
    auto locked = store->lock();
    if (!locked) return Stored{std::nullopt, true};
    auto appended = (*locked)->append_message(id, target, sender, text);
    if (!appended) return Stored{std::nullopt, true};
    return Stored{*appended, false};
  };
  auto done = co_await kivo_core::runtime::run_blocking(app.runtime->blocking_pool(), std::move(job));
  if (!done) co_return Stored{std::nullopt, true};
  co_return *done;
}

// The answer for an acknowledged message: echoed lines are stored when the echo arrives,
// others are stored here. The store handle is released when this returns.
Awaitable<Answer> answer_sent(App& app, SharedStore store, std::int64_t id, std::string target, std::string text,
                              Sent sent) {
  if (sent.echoed) co_return send_answer(Stored{}, sent);
  const Stored stored = co_await store_sent_line(app, std::move(store), id, std::move(target), sent.nickname,
                                                 std::move(text));
  co_return send_answer(stored, sent);
}

std::string joined_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

// The live session and a second handle to the store, both taken before anything is sent, so
// that a profile awaiting its upgrade stops the message.
struct Sending {
  Session session;
  SharedStore store;
};

kivo_core::Result<Sending, kivo_core::TextError> prepare_sending(App& app, std::int64_t id) {
  auto session = live_session(app.sessions, id);
  if (!session) return session.error();
  auto store = app.profile->store();
  if (!store) return store.error();
  return Sending{std::move(*session), std::move(*store)};
}

Awaitable<Answer> send_message(Args args, App& app) {
  const std::int64_t id = args.integer("id");
  auto sending = prepare_sending(app, id);
  if (!sending) co_return sending.error();
  const std::string& target = args.text("target");
  const std::string& text = args.text("text");
  auto sent = co_await sending->session.message(target, text);
  if (!sent) co_return sent.error();
  co_return co_await answer_sent(app, std::move(sending->store), id, target, text, std::move(*sent));
}

Awaitable<Answer> send_multiline(Args args, App& app) {
  const std::int64_t id = args.integer("id");
  auto sending = prepare_sending(app, id);
  if (!sending) co_return sending.error();
  const std::string& target = args.text("target");
  const std::vector<std::string>& lines = args.texts("lines");
  auto sent = co_await sending->session.message_lines(target, lines);
  if (!sent) co_return sent.error();
  // None: the lines cannot go as one message here; the page then offers them one by one.
  if (!*sent) co_return answer_null();
  co_return co_await answer_sent(app, std::move(sending->store), id, target, joined_lines(lines), std::move(**sent));
}

Awaitable<Answer> send_notice(Args args, App& app) {
  auto session = live_session(app.sessions, args.integer("id"));
  if (!session) co_return session.error();
  co_return written_or_refused(co_await session->notice(args.text("target"), args.text("text")));
}

Awaitable<Answer> send_ctcp(Args args, App& app) {
  auto session = live_session(app.sessions, args.integer("id"));
  if (!session) co_return session.error();
  co_return written_or_refused(co_await session->ctcp(args.text("target"), args.text("command"), args.text("params")));
}

Awaitable<Answer> send_raw(Args args, App& app) {
  auto session = live_session(app.sessions, args.integer("id"));
  if (!session) co_return session.error();
  co_return written_or_refused(co_await session->raw(args.text("line")));
}

Awaitable<Answer> set_typing(Args args, App& app) {
  auto session = live_session(app.sessions, args.integer("id"));
  if (!session) co_return session.error();
  const auto state = args.record<kivo_core::irc::Typing>("state");
  co_return written_or_refused(co_await session->typing(args.text("target"), state));
}

Awaitable<Answer> mark_read(Args args, App& app) {
  auto session = live_session(app.sessions, args.integer("id"));
  if (!session) co_return session.error();
  co_return written_or_refused(co_await session->mark_read(args.text("target"), args.integer("time")));
}

}  // namespace

void register_messaging_commands(Registry& registry) {
  registry.async("send_message", send_message);
  registry.async("send_multiline", send_multiline);
  registry.async("send_notice", send_notice);
  registry.async("send_ctcp", send_ctcp);
  registry.async("send_raw", send_raw);
  registry.async("set_typing", set_typing);
  registry.async("mark_read", mark_read);
}

}  // namespace kivo_desktop::commands
