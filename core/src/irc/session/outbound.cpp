#include "irc/session/outbound.hpp"

#include "irc/session/requests.hpp"
#include "irc/protocol/text.hpp"
#include "runtime/stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>

namespace kivo_core::irc {

namespace asio = boost::asio;
using Done = Result<void, SessionError>;

namespace {

asio::awaitable<boost::system::error_code> write_bytes(runtime::WriteHalf& writer, std::string_view bytes) {
  auto [ec, n] = co_await asio::async_write(writer, asio::buffer(bytes.data(), bytes.size()),
                                            asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

void answer(Outbound& request, Ack value) {
  if (request.ack) request.ack->send(std::move(value));
  request.ack.reset();
}

void refuse(Outbound& request, std::string_view text) { answer(request, TextError::of(std::string(text))); }

// Whether a typing notification goes out; records it when it does.
bool typing_goes_out(SessionState& state, const TypingNotice& notice, Clock::time_point now) {
  using std::chrono::seconds;
  const std::string folded = state.casemapping.fold(notice.target);
  if (const auto it = state.typing_last.find(folded); it != state.typing_last.end() && it->second.first == notice.state) {
    const bool repeat = notice.state != Typing::active ||
                        std::chrono::duration_cast<seconds>(now - it->second.second) < seconds(3);
    if (repeat) return false;
  }
  if (!state.registered || state.typing_denied || state.typing_refused.count(folded) != 0 ||
      !state.acknowledged_cap("message-tags") || !state.settings.get().sendTyping)
    return false;
  if (state.typing_last.size() >= 1000) {
    std::erase_if(state.typing_last, [&](const auto& entry) {
      return std::chrono::duration_cast<seconds>(now - entry.second.second) >= seconds(3);
    });
    std::erase_if(state.typing_sent, [&](const auto& entry) {
      return std::chrono::duration_cast<seconds>(now - entry.second) >= seconds(10);
    });
    if (state.typing_last.size() >= 1000) {
      state.typing_last.clear();
      state.typing_sent.clear();
    }
  }
  state.typing_last[folded] = {notice.state, now};
  state.typing_sent[folded] = now;
  return true;
}

}  // namespace

asio::awaitable<Done> write_line(SessionState& state, std::string_view line) {
  std::string bytes;
  bytes.reserve(line.size() + 2);
  bytes.append(line).append("\r\n");
  if (const auto ec = co_await write_bytes(state.writer, bytes)) co_return SessionError(ec);
  co_return Done{};
}

asio::awaitable<Done> emit(SessionState& state, Event event) {
  if (const auto ec = co_await state.events.send(std::move(event))) co_return SessionError(ec);
  co_return Done{};
}

asio::awaitable<Done> handle_outbound(SessionState& state, Outbound request, Clock::time_point now) {
  // A. Typing notifications.
  if (request.typing) {
    if (!typing_goes_out(state, *request.typing, now)) {
      answer(request, Sent{state.nickname, false});
      co_return Done{};
    }
  } else if (!state.typing_last.empty() || !state.typing_refused.empty()) {
    // B. A real message forgets the typing state of its targets.
    for (const auto target : message_targets(request.line.view())) {
      const std::string folded = state.casemapping.fold(target);
      state.typing_last.erase(folded);
      state.typing_sent.erase(folded);
      state.typing_refused.erase(folded);
    }
  }

  // C. Checks.
  if (!state.registered) {
    refuse(request, not_connected);
    co_return Done{};
  }
  if (request.multiline) {
    const auto& limits = state.multiline;
    if (!limits || request.multiline->bytes > limits->max_bytes ||
        (limits->max_lines && request.multiline->lines > *limits->max_lines)) {
      refuse(request, multiline_refused);
      co_return Done{};
    }
  }
  if (request.requires_capability && !state.acknowledged_cap(request.requires_capability->capability)) {
    refuse(request, request.requires_capability->refusal);
    co_return Done{};
  }
  if (request.requires_channel &&
      state.joined_channels.count(state.casemapping.fold(*request.requires_channel)) == 0) {
    refuse(request, join_first);
    co_return Done{};
  }
  // The server hands a message on with the sender's address in front and cuts what goes beyond
  // its line limit: a line that would lose its end is refused instead.
  if (request.relayed != 0 &&
      relay_prefix_bytes(state.own_address, state.nickname) + request.relayed > max_request_bytes) {
    refuse(request, request.multiline ? multiline_refused : too_long);
    co_return Done{};
  }

  // D. Composing: one self-erasing buffer, sized for everything before the first byte goes in.
  SecretBuffer text;
  const std::string_view line = request.line.view();
  if (request.prelude && state.casemapping.fold(request.prelude->nickname) != state.casemapping.fold(state.nickname)) {
    text.reserve(request.prelude->line.size() + 2 + line.size() + 2);
    text.append(request.prelude->line.view());
    text.append("\r\n");
    text.append(line);
  } else if (request.own_mode) {
    text.reserve(5 + state.nickname.size() + 1 + line.size() + 2);
    text.append("MODE ");
    text.append(state.nickname);
    text.append(" ");
    text.append(line);
  } else {
    text.reserve(line.size() + 2);
    text.append(line);
  }
  text.append("\r\n");

  // E. Writing.
  if (const auto ec = co_await write_bytes(state.writer, text.view())) {
    refuse(request, send_failed);
    co_return SessionError(ec);
  }

  // F. Answer, G. local line.
  const bool echoed = state.echo_message && request.echoable;
  answer(request, Sent{state.nickname, echoed});
  // The echo normally comes at once. When nothing at all comes back for a few seconds, the link
  // is checked with a PING then rather than after the whole idle time: a line sent into a link
  // that went silent is found unconfirmed soon. Any line that comes puts the check off again.
  if (echoed && !state.liveness.pending)
    state.liveness.deadline = std::min(state.liveness.deadline, now + state.limits.echo_wait);
  if (request.local && !echoed) {
    Event event = system_line(std::move(request.local->target), std::move(request.local->text));
    if (auto sent = co_await emit(state, std::move(event)); !sent) co_return sent;
  }
  co_return Done{};
}

}  // namespace kivo_core::irc
