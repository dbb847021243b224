// Chat history retrieval: when requests are made, their lines, paging, and the order in which
// conversations are fetched.

#include "irc/session/history.hpp"

#include "irc/protocol/message.hpp"
#include "irc/session/server_bounds.hpp"
#include "irc/session/session_state.hpp"
#include "irc/protocol/text.hpp"
#include "runtime/blocking.hpp"
#include "server_time.hpp"

#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <exception>
#include <limits>
#include <utility>

namespace kivo_core::irc {

namespace {

// A conversation gets at most this many requests.
constexpr std::uint8_t max_requests = 10;
// The TARGETS query covers the last 30 days.
constexpr std::int64_t targets_span_ms = 2'592'000'000;

constexpr std::array<std::string_view, 4> history_capabilities = {"batch", "draft/chathistory", "server-time",
                                                                  "message-tags"};

std::int64_t millisecond_before(std::int64_t time) {
  return time == std::numeric_limits<std::int64_t>::min() ? time : time - 1;
}

void append_number(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// The session's reference to where a full page ended: its last message id when the server takes
// message ids and that id can travel as one word, else the page's newest time. Several messages
// can share that millisecond, and a server may skip the rest of it after a time: when every
// message of the page at that time has an id, the next page starts a millisecond earlier, and
// what comes again is dropped by its id.
std::string page_end_reference(const SessionState& state, const HistoryPage& page) {
  if (state.msgref_msgid && page.last_msgid && valid_atom(*page.last_msgid) && page.last_msgid->front() != ':')
    return "msgid=" + *page.last_msgid;
  return "timestamp=" + server_time::format(page.at_newest_known ? millisecond_before(*page.newest) : *page.newest);
}

void note_requested(SessionState& state, std::string_view target, const HistoryFrom& from) {
  state.requested_history.insert_or_assign(state.casemapping.fold(target),
                                           RequestedHistory{1, from.after_ms.has_value()});
}

// The next queued conversation, when none is in flight.
void request_next_queued(SessionState& state, LineOutput& out) {
  if (state.history_current || state.history_queue.empty()) return;
  auto [target, from] = std::move(state.history_queue.front());
  state.history_queue.pop_front();
  out.write(history_request(target, from, state.history_limit));
  note_requested(state, target, from);
  state.history_current = state.casemapping.fold(target);
}

// The end of a TARGETS answer: the other users' conversations go to the cursor in one query.
void close_targets(SessionState& state, LineOutput& out) {
  TargetsBatch batch = std::move(*state.batches.targets);
  state.batches.targets.reset();
  if (!state.history_callback) return;
  const std::string own = state.casemapping.fold(state.nickname);
  std::erase_if(batch.targets, [&](const auto& entry) {
    return !valid_nickname(entry.first) || state.casemapping.fold(entry.first) == own;
  });
  if (batch.targets.empty()) {
    request_next_queued(state, out);
    return;
  }
  out.ask_history(HistoryQuery{HistoryQuery::Kind::targets, std::move(batch.targets)});
}

// The end of a page: the next page of a conversation asked for after a stored time while its
// pages come full, else the conversation is finished.
void close_page(SessionState& state, const HistoryPage& page, LineOutput& out) {
  std::string folded = state.casemapping.fold(page.target);
  const auto requested = state.requested_history.find(folded);
  // A page that brought nothing new ends the conversation: asking again would bring it again.
  if (requested != state.requested_history.end() && requested->second.after && page.newest &&
      page.count >= state.history_limit && page.fresh > 0 && requested->second.pages < max_requests) {
    ++requested->second.pages;
    requested->second.seen = page.at_newest_known ? page.at_newest : std::vector<std::string>();
    std::string line = "CHATHISTORY AFTER ";
    line += page.target;
    line += ' ';
    line += page_end_reference(state, page);
    line += ' ';
    append_number(line, state.history_limit);
    out.write(std::move(line));
    return;
  }
  if (requested != state.requested_history.end()) state.requested_history.erase(requested);
  if (state.history_current == folded) {
    state.history_current.reset();
    request_next_queued(state, out);
  }
}

void everything_answered(SessionState& state, const HistoryAnswers& answers, std::int64_t now_ms, LineOutput& out) {
  if (!answers || answers->empty() || !answers->front()) return;
  const std::int64_t now = std::max<std::int64_t>(now_ms, 0);
  std::string line = "CHATHISTORY TARGETS timestamp=";
  line += server_time::format(now - targets_span_ms);
  line += " timestamp=";
  line += server_time::format(now);
  line += ' ';
  append_number(line, state.history_limit);
  out.write(std::move(line));
}

void channel_answered(SessionState& state, const HistoryQuery& query, const HistoryAnswers& answers, LineOutput& out) {
  if (!answers || answers->empty() || !answers->front() || query.entries.empty()) return;
  const std::string& channel = query.entries.front().first;
  out.write(history_request(channel, *answers->front(), state.history_limit));
  note_requested(state, channel, *answers->front());
}

// An entry is requested when the cursor answered for it and the user's last activity there is
// not already stored.
void targets_answered(SessionState& state, HistoryQuery& query, const HistoryAnswers& answers, LineOutput& out) {
  if (answers) {
    const std::size_t count = std::min(answers->size(), query.entries.size());
    for (std::size_t i = 0; i < count && state.history_queue.size() < max_history_queue; ++i) {
      const auto& answer = (*answers)[i];
      if (!answer) continue;
      const auto& active_at = query.entries[i].second;
      if (answer->after_ms && active_at && *active_at <= *answer->after_ms) continue;
      state.history_queue.emplace_back(std::move(query.entries[i].first), *answer);
    }
  }
  request_next_queued(state, out);
}

}  // namespace

std::string history_request(std::string_view target, const HistoryFrom& from, std::uint32_t limit) {
  std::string line = from.after_ms ? "CHATHISTORY AFTER " : "CHATHISTORY LATEST ";
  line += target;
  if (from.after_ms) {
    // A millisecond before the newest stored message: a message that shares its millisecond is
    // not skipped, and the stored ones that come again are refused by the store.
    line += " timestamp=";
    line += server_time::format(millisecond_before(*from.after_ms));
  } else {
    line += " *";
  }
  line += ' ';
  append_number(line, limit);
  return line;
}

void keep_history_callback(SessionState& state, std::shared_ptr<const HistoryCallback> callback) {
  const bool granted = std::all_of(history_capabilities.begin(), history_capabilities.end(),
                                   [&](std::string_view name) { return state.acknowledged_cap(name); });
  state.history_callback = granted && callback && *callback ? std::move(callback) : nullptr;
}

void start_history(SessionState& state, LineOutput& out) {
  if (state.history_started || !state.history_callback || !state.msgref_timestamp) return;
  state.history_started = true;
  out.ask_history(HistoryQuery{HistoryQuery::Kind::everything, {{"*", std::nullopt}}});
}

void request_channel_history(SessionState& state, std::string_view channel, LineOutput& out) {
  if (!state.history_callback || !state.msgref_timestamp) return;
  if (state.requested_history.size() >= max_requested_conversations &&
      !state.requested_history.contains(state.casemapping.fold(channel)))
    return;
  out.ask_history(HistoryQuery{HistoryQuery::Kind::channel, {{std::string(channel), std::nullopt}}});
}

void history_batch(SessionState& state, const Message& line, LineOutput& out) {
  const auto ref = line.batch();
  if (!ref) return;
  Batches& batches = state.batches;
  if (ref->sign == '+') {
    if (ascii_iequal(ref->type, "draft/chathistory-targets")) {
      batches.targets = TargetsBatch{std::string(ref->reference), {}};
    } else if (ascii_iequal(ref->type, "chathistory") && !ref->params.empty()) {
      HistoryPage opened{std::nullopt, std::string(ref->params.front()), std::nullopt, 0};
      const auto open = batches.history_pages.find(ref->reference);
      if (open == batches.history_pages.end() && batches.history_pages.size() >= max_history_pages) return;
      if (const auto requested = state.requested_history.find(state.casemapping.fold(opened.target));
          requested != state.requested_history.end())
        opened.repeats = std::move(requested->second.seen);
      if (open != batches.history_pages.end())
        open->second = std::move(opened);
      else
        batches.history_pages.emplace(std::string(ref->reference), std::move(opened));
    }
    return;
  }
  if (batches.targets && ref->reference == batches.targets->reference) {
    close_targets(state, out);
    return;
  }
  const auto page = batches.history_pages.find(ref->reference);
  if (page == batches.history_pages.end()) return;
  const HistoryPage closed = std::move(page->second);
  batches.history_pages.erase(page);
  close_page(state, closed, out);
}

void history_failed(SessionState& state, LineOutput& out) {
  if (!state.history_current) return;
  state.requested_history.erase(*state.history_current);
  state.history_current.reset();
  request_next_queued(state, out);
}

HistoryAnswers ask_history_cursor(const HistoryCallback& callback, const HistoryQuery& query) noexcept {
  try {
    std::vector<std::optional<HistoryFrom>> answers;
    answers.reserve(query.entries.size());
    for (const auto& entry : query.entries) answers.push_back(callback(entry.first));
    return answers;
  } catch (...) {
    return std::nullopt;
  }
}

void history_answered(SessionState& state, HistoryQuery& query, const HistoryAnswers& answers, std::int64_t now_ms,
                      LineOutput& out) {
  switch (query.kind) {
    case HistoryQuery::Kind::everything: everything_answered(state, answers, now_ms, out); break;
    case HistoryQuery::Kind::channel: channel_answered(state, query, answers, out); break;
    case HistoryQuery::Kind::targets: targets_answered(state, query, answers, out); break;
  }
}

boost::asio::awaitable<void> answer_on_pool(SessionState& state, HistoryQuery& query, LineOutput& out) {
  HistoryAnswers answers;
  if (state.history_callback && state.blocking) {
    // The job owns a copy of the query: a session that is stopped meanwhile does not wait for
    // the answer, and its state is gone when the cursor returns. (The job is named before the
    // co_await: GCC 12 destroys temporaries of the awaited expression twice.)
    auto job = [callback = state.history_callback, asked_for = query] { return ask_history_cursor(*callback, asked_for); };
    auto asked = co_await runtime::run_blocking(*state.blocking, std::move(job));
    if (asked) answers = std::move(*asked);
  }
  history_answered(state, query, answers, now_ms(), out);
}

void answer_all_in_place(SessionState& state, LineOutput& out, std::int64_t now_ms) {
  for (std::size_t i = 0; i < out.steps().size(); ++i) {
    if (auto* query = std::get_if<HistoryQuery>(&out.steps()[i])) {
      HistoryAnswers answers;
      if (state.history_callback) answers = ask_history_cursor(*state.history_callback, *query);
      LineOutput follow_up;
      history_answered(state, *query, answers, now_ms, follow_up);
      out.insert_after(i, std::move(follow_up));
    }
  }
}

}  // namespace kivo_core::irc
