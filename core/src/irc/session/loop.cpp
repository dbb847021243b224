#include "irc/session/loop.hpp"

#include "irc/session/lines/bouncer_lines.hpp"
#include "irc/session/connect.hpp"
#include "irc/session/history.hpp"
#include "irc/session/line_feed.hpp"
#include "irc/session/lines/line_handlers.hpp"
#include "irc/protocol/message.hpp"
#include "irc/session/outbound.hpp"
#include "irc/session/session_state.hpp"
#include "irc/protocol/text.hpp"
#include "runtime/stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <random>
#include <tuple>
#include <utility>
#include <variant>

namespace kivo_core::irc {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Done = Result<void, SessionError>;

namespace {

// A handler's outcome: go on, end normally, or end with an error.
enum class Flow { next, finished };
using Step = Result<Flow, SessionError>;

Step go_on() { return Step(boost::system::in_place_value, Flow::next); }
Step stop_with(SessionError e) { return Step(boost::system::in_place_error, std::move(e)); }

// The longest the loop keeps the strand while work stays ready.
constexpr auto longest_turn = std::chrono::milliseconds(2);

constexpr std::string_view skipped_text = "A line from the server was too long or malformed and was skipped.";

// The connected moment: the question for the own address, then "connected" and a changed
// nickname.
asio::awaitable<Done> connected_moment(SessionState& state, bool nickname_changed) {
  if (const auto who = own_address_request(state))
    if (auto r = co_await write_line(state, *who); !r) co_return r;
  // (Events are built before the co_await: GCC 12 destroys braced temporaries there twice.)
  Event connected = events::Connected{};
  if (auto r = co_await emit(state, std::move(connected)); !r) co_return r;
  if (nickname_changed) {
    Event changed = events::NicknameChanged{state.nickname};
    if (auto r = co_await emit(state, std::move(changed)); !r) co_return r;
  }
  co_return Done{};
}

// Carries out what handling one line asked for: its sends, writes and history questions in
// order (what follows an answer comes right after it), then its end.
asio::awaitable<Step> carry_out(SessionState& state, LineOutput& out) {
  for (std::size_t i = 0; i < out.steps().size(); ++i) {
    auto& step = out.steps()[i];
    if (auto* event = std::get_if<Event>(&step)) {
      if (!state.events.try_send_keeping(*event)) continue;  // room in the queue: no wait needed
      if (auto r = co_await emit(state, std::move(*event)); !r) co_return stop_with(r.error());
    } else if (auto* line = std::get_if<LineToWrite>(&step)) {
      if (auto r = co_await write_line(state, line->text); !r) co_return stop_with(r.error());
    } else {
      LineOutput follow_up;
      co_await answer_on_pool(state, std::get<HistoryQuery>(step), follow_up);
      out.insert_after(i, std::move(follow_up));
    }
  }
  if (out.ended()) co_return stop_with(*out.ending());
  co_return go_on();
}

asio::awaitable<Step> handle_line(SessionState& state, FedLine& fed, LineOutput& out) {
  if (!fed.result) co_return stop_with(fed.result.error());
  for (std::uint32_t i = 0; i < fed.skipped_lines; ++i)
    if (auto r = co_await emit(state, system_line("*", std::string(skipped_text))); !r) co_return stop_with(r.error());
  Message& m = *fed.result;
  const auto now = Clock::now();

  auto& live = state.liveness;
  if (!live.pending) {
    if (!live.probed) live.deadline = now + state.limits.idle;
  } else if (m.is(Command::PONG)) {
    const auto token = m.params().size() >= 2 ? m.param(1) : m.param(0);
    if (token == *live.pending) {
      live.pending.reset();
      live.deadline = now + state.limits.idle;
    }
  }

  out.clear();
  LineValues values;
  values.now = now;
  values.now_ms = now_ms();
  handle_received(state, m, values, out);
  co_return co_await carry_out(state, out);
}

asio::awaitable<Step> handle_outbound_result(SessionState& state, Result<Outbound, boost::system::error_code> got) {
  if (!got) {
    if (got.error() == runtime::RuntimeError::ChannelClosed) co_return Step(boost::system::in_place_value, Flow::finished);
    co_return stop_with(got.error());
  }
  if (auto r = co_await handle_outbound(state, std::move(*got), Clock::now()); !r) co_return stop_with(r.error());
  co_return go_on();
}

asio::awaitable<Step> handle_paced(SessionState& state, Clock::time_point now) {
  PacedRequest request = state.requests.pop_front();
  std::string line(request.kind);
  line += ' ';
  line += request.argument;
  if (line.size() > LineOutput::max_line_bytes) co_return go_on();  // never sent; the next one waits for its turn
  if (auto r = co_await write_line(state, line); !r) co_return stop_with(r.error());
  state.next_request_at = now + state.limits.paced_interval;
  co_return go_on();
}

asio::awaitable<Step> handle_liveness(SessionState& state, Clock::time_point now) {
  auto due = state.liveness.tick(now, state.limits.ping_answer);
  if (std::holds_alternative<Liveness::Timeout>(due)) co_return stop_with(PingTimeout{});
  if (const auto* ping = std::get_if<Liveness::Ping>(&due)) {
    state.liveness.probed = false;
    if (auto r = co_await write_line(state, "PING :" + ping->token); !r) co_return stop_with(r.error());
  }
  co_return go_on();
}

boost::system::error_code error_of(const std::tuple<boost::system::error_code>& result) { return std::get<0>(result); }
boost::system::error_code error_of(const boost::system::error_code& result) { return result; }

void handle_probe(SessionState& state, Clock::time_point now) {
  auto& live = state.liveness;
  if (live.pending) return;
  live.deadline = std::min(live.deadline, now);
  live.probed = true;
}

}  // namespace

asio::awaitable<Done> run(SessionInputs& in) {
  // The connect phase. The secrets leave the inputs here and are released (erased) as soon as
  // it ends: only registration, and registration again after a secure-transport upgrade, use them.
  std::optional<Sasl> sasl;
  std::shared_ptr<const tls::ClientIdentity> client_identity;
  if (auto given = std::exchange(in.sasl, std::nullopt)) {
    if (auto* plain = std::get_if<SaslPlainAuth>(&*given))
      sasl = Sasl{std::move(plain->credentials)};
    else {
      sasl = Sasl{};
      client_identity = std::get<SaslExternalAuth>(*given).identity;
    }
  }
  std::optional<SecretBuffer> password;
  if (auto given = std::exchange(in.password, std::nullopt)) password.emplace(given->secret());
  ConnectInputs inputs{in.config,  password ? &*password : nullptr, sasl ? &*sasl : nullptr,
                       std::move(client_identity), in.events, *in.sts_cell, *in.blocking, in.limits, in.lookup};
  auto connected = co_await connect_phase(std::move(inputs));
  inputs.client_identity.reset();
  password.reset();
  sasl.reset();
  if (!connected) co_return connected.error();
  Registered link = std::move(*connected);

  // The hand-over.
  SessionState state(*link.writer, in.events, in.settings, in.limits);
  state.acknowledged = link.identity.acknowledged;
  state.echo_message = state.acknowledged_cap("echo-message");
  state.away_notify = state.acknowledged_cap("away-notify");
  state.extended_join = state.acknowledged_cap("extended-join");
  if (state.acknowledged_cap("draft/multiline") && state.acknowledged_cap("batch"))
    state.multiline = multiline_limits(link.identity.multiline.value_or(""));
  start_bouncer_networks(state, link.identity.bouncer_netid.has_value(), link.identity.username);
  state.nickname = in.config.nickname;
  state.shown_nickname = in.config.previous_nickname;
  state.own_address.registered_user = link.identity.username.size();
  state.backup_nicknames = link.identity.backup_nicknames;
  state.registered_before = link.identity.registered_before;
  state.ignores = in.ignores;
  state.channel_list = in.channel_list;
  state.blocking = in.blocking;
  keep_history_callback(state, in.config.history_callback);
  if (link.welcome) {
    std::vector<std::string_view> params(link.welcome->begin(), link.welcome->end());
    const bool changed = take_welcome(state, params);
    if (auto r = co_await connected_moment(state, changed); !r) co_return r;
  }
  start_clocks(state, Clock::now());
  co_return co_await drive(state, *link.lines, in.outbound, *in.probe);
}

void refresh_who(SessionState& state, Clock::time_point now) {
  state.who_due = now + state.limits.who_refresh;
  state.quiet_who.reserve(state.joined_channels.size());
  for (const auto& [folded, name] : state.joined_channels) {
    if (const auto it = state.member_index.find(folded); it != state.member_index.end() && it->second.size() >= 501) continue;
    if (state.requests.append_who_once(name, folded)) state.quiet_who.insert(folded);
  }
}

void start_clocks(SessionState& state, Clock::time_point now) {
  state.next_request_at = now;
  state.who_due = now + state.limits.who_refresh;
  state.liveness.deadline = now + state.limits.idle;
  state.registration_deadline = now + state.limits.welcome;
  state.ctcp_window_start = now;
}

asio::awaitable<Done> drive(SessionState& state, LineFeed& lines, runtime::Receiver<Outbound>& outbound,
                            runtime::Notifier& probe) {
  std::minstd_rand random(std::random_device{}());
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  LineOutput out;

  bool yielded = false;
  auto running_since = Clock::now();
  for (;;) {
    auto now = Clock::now();
    if (now - running_since >= longest_turn) {
      // A long run of ready work (a full read buffer of lines that each cost much) lets the
      // strand's other tasks in now and then, so that a probe, a request or a stop does not
      // wait for the whole run.
      co_await asio::defer(executor, asio::use_awaitable);
      now = running_since = Clock::now();
    }
    const bool registered = state.registered;
    // Sources tried in cyclic order from a random start; the first that is ready is handled.
    std::optional<Step> step;
    const unsigned start = random() % 8;
    for (unsigned k = 0; k < 8 && !step; ++k) {
      switch ((start + k) % 8) {
        case 0:
          if (registered && !state.requests.empty() && now >= state.next_request_at) step = co_await handle_paced(state, now);
          break;
        case 1:
          if (registered && !state.away_notify && now >= state.who_due) {
            refresh_who(state, now);
            step = go_on();
          }
          break;
        case 2:
          if (registered && now >= state.liveness.deadline) step = co_await handle_liveness(state, now);
          break;
        case 3:
          if (registered && probe.try_take()) {
            handle_probe(state, now);
            step = go_on();
          }
          break;
        case 4:
          if (!registered && now >= state.registration_deadline)
            step = stop_with(AuthError{AuthError::Kind::RegistrationTimeout, {}});
          break;
        case 5:
          if (auto request = outbound.try_receive()) {
            // Built before the co_await: GCC 12 destroys temporaries of the awaited expression twice.
            Result<Outbound, boost::system::error_code> got(boost::system::in_place_value, std::move(*request));
            step = co_await handle_outbound_result(state, std::move(got));
          }
          else if (outbound.ended())
            step = Step(boost::system::in_place_value, Flow::finished);
          break;
        case 6:
          if (auto fed = lines.try_next()) {
            step = co_await handle_line(state, *fed, out);
          } else if (lines.ended()) {
            auto last = co_await lines.next();
            step = co_await handle_line(state, last, out);
          }
          break;
        case 7:
          // A declared case mapping that had to wait for its turn.
          if (state.casemapping_due && now >= state.rekey_allowed_at) {
            out.clear();
            apply_due_casemapping(state, now, out);
            step = co_await carry_out(state, out);
          }
          break;
      }
    }

    if (!step && !yielded) {
      // Nothing is ready: first let the line reader and the other tasks run once, then look
      // again. Under a steady stream of lines the next one is usually ready by then, and this
      // costs far less than the full wait below.
      // Deferred, not posted: the turn goes to whatever is queued, without waking another
      // thread to take over this task.
      yielded = true;
      co_await asio::defer(executor, asio::use_awaitable);
      running_since = Clock::now();
      continue;
    }
    yielded = false;
    if (!step) {
      // Still nothing: wait for the first source that becomes ready.
      Clock::time_point wake = Clock::time_point::max();
      if (registered) {
        if (!state.requests.empty()) wake = std::min(wake, state.next_request_at);
        if (!state.away_notify) wake = std::min(wake, state.who_due);
        wake = std::min(wake, state.liveness.deadline);
      } else {
        wake = std::min(wake, state.registration_deadline);
      }
      if (state.casemapping_due) wake = std::min(wake, state.rekey_allowed_at);
      timer.expires_at(wake);
      // The queues are only waited on, never taken from, inside the race: a branch that has
      // taken a value when another branch wins would lose it. The next pass takes what is ready.
      // Only the task's own cancellation makes the winner report one.
      boost::system::error_code ec;
      if (registered) {
        auto won = co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) || probe.ready() ||
                             outbound.ready() || lines.ready());
        ec = std::visit([](const auto& v) { return error_of(v); }, won);
      } else {
        auto won = co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) || outbound.ready() || lines.ready());
        ec = std::visit([](const auto& v) { return error_of(v); }, won);
      }
      if (runtime::is_cancelled(ec)) co_return SessionError(ec);
      running_since = Clock::now();
      continue;
    }
    if (!*step) co_return step->error();
    if (**step == Flow::finished) co_return Done{};
  }
}

}  // namespace kivo_core::irc
