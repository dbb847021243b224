/*
 * Starts one session as a coroutine on its own strand and gives callers a handle to it. Starting
 * checks the configuration, builds a request queue, an event queue, a stop signal and a probe
 * notifier, then splits them between the detached task and the handle. Each request method builds
 * its request first, returns a refusal without queueing anything, and otherwise passes through
 * send, which waits for the task's answer. When the run ends or a stop wins, the task closes the
 * request queue, hands over any STS policy and offers one last event.
 */
#include "irc/session/session.hpp"

#include "channel_list/channel_list.hpp"
#include "ignore/ignore_list.hpp"
#include "irc/session/loop.hpp"
#include "irc/session/requests.hpp"
#include "irc/protocol/text.hpp"
#include "runtime/blocking.hpp"
#include "runtime/oneshot.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

namespace kivo_core::irc {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::size_t outbound_capacity = 64;
constexpr std::size_t event_capacity = 256;

Ack disconnected_answer() { return TextError::of(std::string(disconnected)); }

// Drops the Sent record of a successful answer for methods whose callers need only success or the
// error; the error passes through unchanged.
Result<void, TextError> without_value(const Ack& ack) {
  if (!ack) return ack.error();
  return {};
}

asio::awaitable<void> session_task(SessionInputs in, runtime::WatchReceiver<bool> stop) {
  const auto sts_callback = in.config.sts_callback;
  // Fills the slot that start_with_auth left null. It must exist before run gets the inputs, since
  // the ending below reads the policy from this same cell.
  in.sts_cell = std::make_shared<StsCell>();

  // A stop sent, or a handle dropped, before the task's first step is caught here, so no
  // connection is attempted. The outcome then stays empty and the ending is that of a stop.
  bool stopped = stop.has_changed() || stop.sender_gone();
  std::optional<Result<void, SessionError>> outcome;
  if (!stopped) {
    // Whichever side finishes first cancels the other. Index 0 means the stop signal won and any
    // result of run is ignored; index 1 carries the result of run. The inputs are passed by
    // reference and stay alive in this coroutine's frame.
    auto won = co_await (stop.changed() || run(in));
    if (won.index() == 0)
      stopped = true;
    else
      outcome = std::get<1>(std::move(won));
  }
  in.outbound.close();  // queued and later requests are answered "The server is disconnected."

  // Reached after a stop as well as after a failure, so a policy already learned is not lost. The
  // callback runs on the blocking pool because it may take long and would otherwise hold up the
  // strand.
  if (auto policy = in.sts_cell->take(); policy && sts_callback) {
    const auto callback = sts_callback;
    auto job = [callback, p = *policy] { (*callback)(p.port, p.duration); };
    auto ignored = co_await runtime::run_blocking(*in.blocking, std::move(job));
    (void)ignored;  // its outcome never changes the ending
  }

  // Stays empty after a stop or a run that ended without error, and ending_for then gets a null
  // pointer. Only a failed run supplies an error to classify.
  std::optional<SessionError> error;
  if (!stopped && outcome && !*outcome) error = outcome->error();
  const Ending ending = ending_for(error ? &*error : nullptr);
  Event last = ending.final ? Event(events::Disconnected{ending.reason}) : Event(events::ConnectionLost{ending.reason});
  (void)in.events.try_send(std::move(last));  // offered without waiting; a full or gone queue drops it
}

}  // namespace

Session::Session(std::shared_ptr<IgnoreList> ignores, std::shared_ptr<ChannelList> channel_list,
                 runtime::Sender<Outbound> outbound, runtime::WatchSender<bool> stop,
                 std::shared_ptr<runtime::Notifier> probe, bool tls)
    : ignores_(std::move(ignores)),
      channel_list_(std::move(channel_list)),
      outbound_(std::move(outbound)),
      stop_(std::move(stop)),
      probe_(std::move(probe)),
      tls_(tls) {}

Result<Started, TextError> Session::start_with_auth(const Runtime& runtime, ConnectionConfig config,
                                                    std::optional<ServerPassword> password,
                                                    std::optional<SaslAuth> sasl) {
  // Refused secrets are erased as these arguments go out of scope.
  KIVO_TRY_VOID(validate_config(config, password.has_value(), sasl ? &*sasl : nullptr));

  // The queues, stop signal, probe and task all share this strand, so their handlers never run at
  // the same time, even on a multi-threaded executor.
  const asio::any_io_executor strand = asio::make_strand(runtime.executor);
  auto [outbound_sender, outbound_receiver] = runtime::channel<Outbound>(strand, outbound_capacity);
  auto [event_sender, event_receiver] = runtime::channel<Event>(strand, event_capacity);
  auto [stop_sender, stop_receiver] = runtime::watch<bool>(strand, false);
  auto ignores = std::make_shared<IgnoreList>();
  auto channel_list = runtime.channel_list_clock ? std::make_shared<ChannelList>(runtime.channel_list_clock)
                                                 : std::make_shared<ChannelList>();
  // The settings and the TLS flag are read before the configuration is moved into the inputs
  // below; reading them afterwards would see a moved-from object.
  SharedGeneral settings = config.settings;
  auto probe = std::make_shared<runtime::Notifier>(strand);
  const bool tls = config.tls;

  // The values are matched by position, so their order must follow the fields of SessionInputs.
  // The ignore list, channel list and probe are copied as shared pointers because the handle keeps
  // them too. The blocking pool is a plain pointer and must outlive the task.
  SessionInputs inputs{std::move(config),
                       std::move(password),
                       std::move(sasl),
                       std::move(outbound_receiver),
                       std::move(event_sender),
                       ignores,
                       channel_list,
                       std::move(settings),
                       probe,
                       nullptr,
                       runtime.blocking,
                       runtime.limits,
                       runtime.lookup};
  // Detached: nobody awaits the task, which owns its inputs and reports its end through the event
  // queue.
  asio::co_spawn(strand, session_task(std::move(inputs), std::move(stop_receiver)), asio::detached);

  Session session(std::move(ignores), std::move(channel_list), std::move(outbound_sender), std::move(stop_sender),
                  std::move(probe), tls);
  return Started(std::move(session), std::move(event_receiver));
}

// Only signals the task and returns at once; await closed() to learn that requests are no longer
// taken.
void Session::disconnect() { stop_.send(true); }

void Session::probe() { probe_->notify(); }

bool Session::is_closed() const { return outbound_.is_closed(); }

// Completes once the request queue is closed. The task closes it before the STS callback and the
// last event, so that event may still be on its way.
asio::awaitable<void> Session::closed() const { (void)co_await outbound_.closed(); }

// Attaches a fresh one-shot reply, replacing any already in the request. A queue that refuses the
// request and a reply that never comes give the same "disconnected" error, so callers handle one
// case.
asio::awaitable<Ack> Session::send(Outbound request) {
  auto [reply, answer] = runtime::oneshot<Ack>(co_await asio::this_coro::executor);
  request.ack.emplace(std::move(reply));
  if (co_await outbound_.send(std::move(request))) co_return disconnected_answer();
  auto got = co_await answer.receive();
  if (!got) co_return disconnected_answer();
  co_return std::move(*got);
}

// The body starts only when the awaitable is awaited, so the text behind the line must still be
// alive then, and a refusal also shows up only then. The same holds for the other methods taking
// views.
asio::awaitable<Ack> Session::dispatch(std::string_view line, std::optional<std::string> requires_channel,
                                       std::optional<LocalLine> local, bool echoable) {
  auto request = dispatch_request(line, std::move(requires_channel), std::move(local), echoable);
  if (!request) co_return request.error();
  co_return co_await send(std::move(*request));
}

asio::awaitable<Ack> Session::send_line(std::string_view line, std::optional<std::string> requires_channel) {
  auto request = send_request(line, std::move(requires_channel));
  if (!request) co_return request.error();
  co_return co_await send(std::move(*request));
}

asio::awaitable<Result<void, TextError>> Session::send_requiring(std::string_view line, std::string_view capability,
                                                                 std::string_view refusal) {
  auto request = requiring_request(line, capability, refusal);
  if (!request) co_return request.error();
  co_return without_value(co_await send(std::move(*request)));
}

asio::awaitable<Result<void, TextError>> Session::raw(std::string_view line) {
  auto request = raw_request(line);
  if (!request) co_return request.error();
  co_return without_value(co_await send(std::move(*request)));
}

asio::awaitable<Ack> Session::message(std::string_view target, std::string_view text) {
  auto request = message_request(target, text);
  if (!request) co_return request.error();
  co_return co_await send(std::move(*request));
}

asio::awaitable<Result<std::optional<Sent>, TextError>> Session::message_lines(std::string_view target,
                                                                               const std::vector<std::string>& lines) {
  using R = Result<std::optional<Sent>, TextError>;
  auto request = message_lines_request(target, lines, batch_counter());
  if (!request) co_return R(boost::system::in_place_error, request.error());
  // A line too long for a batch: nothing was queued, and the caller gets a success holding no
  // Sent.
  if (!*request) co_return R(boost::system::in_place_value, std::nullopt);
  auto ack = co_await send(std::move(**request));
  if (!ack) {
    // The running session can also refuse the batch after it was queued. That refusal is
    // recognised by its exact text and becomes the same empty success, so both sides must keep
    // using the shared constant. Any other error is returned as it is.
    if (ack.error().text == multiline_refused) co_return R(boost::system::in_place_value, std::nullopt);
    co_return R(boost::system::in_place_error, ack.error());
  }
  co_return R(boost::system::in_place_value, std::optional<Sent>(std::move(*ack)));
}

asio::awaitable<Result<void, TextError>> Session::notice(std::string_view target, std::string_view text) {
  auto request = notice_request(target, text);
  if (!request) co_return request.error();
  co_return without_value(co_await send(std::move(*request)));
}

asio::awaitable<Result<void, TextError>> Session::ctcp(std::string_view target, std::string_view command,
                                                       std::string_view params) {
  // The clock is read here and passed in, which keeps the request builder a pure function.
  auto request = ctcp_request(target, command, params, now_ms());
  if (!request) co_return request.error();
  co_return without_value(co_await send(std::move(*request)));
}

asio::awaitable<Result<void, TextError>> Session::typing(std::string_view target, Typing state) {
  auto request = typing_request(target, state);
  if (!request) co_return request.error();
  co_return without_value(co_await send(std::move(*request)));
}

asio::awaitable<Result<void, TextError>> Session::mark_read(std::string_view target, std::int64_t time_ms) {
  auto request = mark_read_request(target, time_ms);
  if (!request) co_return request.error();
  co_return without_value(co_await send(std::move(*request)));
}

asio::awaitable<Result<void, TextError>> Session::join_with_key(std::string_view channel, SecretBuffer key) {
  // The key is moved on, so this method keeps no second copy of the secret while it waits for the
  // answer.
  auto request = join_request(channel, std::move(key));
  if (!request) co_return request.error();
  co_return without_value(co_await send(std::move(*request)));
}

// The password is held by reference and read when the awaitable runs, so the caller must keep it
// alive until then.
asio::awaitable<Result<void, TextError>> Session::identify(std::string_view account, const ServerPassword& password,
                                                           bool regain) {
  auto request = identify_request(account, password, regain);
  if (!request) co_return request.error();
  co_return without_value(co_await send(std::move(*request)));
}

asio::awaitable<Result<void, TextError>> Session::own_mode(std::string_view modes) {
  auto request = own_mode_request(modes);
  if (!request) co_return request.error();
  co_return without_value(co_await send(std::move(*request)));
}

}  // namespace kivo_core::irc
