#pragma once
// Chat history retrieval: the conversations with recent activity found through a TARGETS query
// at the end of the message of the day, one of them in flight at a time, every channel as it is
// joined, and up to 10 pages per conversation first asked for after a stored time. The handlers
// record their questions for the history cursor in the LineOutput; the session loop asks them on
// the blocking-work pool (answer_on_pool), tests may ask them in place (answer_all_in_place),
// and the follow-up records what comes next.

#include "irc/session/history_from.hpp"
#include "irc/session/lines/line_output.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_core::irc {

struct SessionState;
class Message;

// The first request for one conversation, without its CR LF: "CHATHISTORY AFTER {target}
// timestamp={time} {limit}" from a millisecond before a stored time (so that nothing sharing its
// millisecond is skipped), else "CHATHISTORY LATEST {target} * {limit}".
[[nodiscard]] std::string history_request(std::string_view target, const HistoryFrom& from, std::uint32_t limit);

// At the hand-over: the cursor is kept only when the server granted "batch",
// "draft/chathistory", "server-time" and "message-tags".
void keep_history_callback(SessionState& state, std::shared_ptr<const HistoryCallback> callback);

// At the first end of the message of the day: asks the cursor for "*".
void start_history(SessionState& state, LineOutput& out);
// After the own JOIN of `channel`: asks the cursor for the channel.
void request_channel_history(SessionState& state, std::string_view channel, LineOutput& out);
// A BATCH line outside any history page: opens and closes TARGETS batches and history pages.
void history_batch(SessionState& state, const Message& line, LineOutput& out);
// A FAIL CHATHISTORY: the queued conversation in flight is finished.
void history_failed(SessionState& state, LineOutput& out);

// The cursor's answers for the query's names, in order; none when it failed (threw).
using HistoryAnswers = std::optional<std::vector<std::optional<HistoryFrom>>>;
[[nodiscard]] HistoryAnswers ask_history_cursor(const HistoryCallback& callback, const HistoryQuery& query) noexcept;
// What follows the answers; `now_ms` is the wall clock when they came.
void history_answered(SessionState& state, HistoryQuery& query, const HistoryAnswers& answers, std::int64_t now_ms,
                      LineOutput& out);

// The query asked on the session's blocking pool, its follow-up recorded in `out`.
[[nodiscard]] boost::asio::awaitable<void> answer_on_pool(SessionState& state, HistoryQuery& query, LineOutput& out);
// Every query of `out` asked on the calling thread, each follow-up put right after its query.
void answer_all_in_place(SessionState& state, LineOutput& out, std::int64_t now_ms);

}  // namespace kivo_core::irc
