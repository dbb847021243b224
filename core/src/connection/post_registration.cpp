/*
 * Works through the set-up in one coroutine that awaits each step before the next, so everything
 * goes out in a fixed order. Each on-connect command is parsed just before it runs, and its
 * outcome is a variant that tells the loop to go on, report a sentence or stop. Failures come back
 * as values and become status lines.
 */
#include "connection/post_registration.hpp"

#include "on_connect.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>
#include <variant>

namespace kivo_core::connection {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<bool> report_status(runtime::Sender<irc::Event>& status, std::string_view text) {
  std::string line = "On connect: ";
  line += text;
  irc::Event event = irc::system_line("*", std::move(line));  // not a temporary: see connection.cpp
  const auto ec = co_await status.send(std::move(event));
  co_return !ec;
}

namespace {

// Carries out one parsed command; nothing, an error sentence, or "the session closed during a
// pause" (which ends the set-up at once).
struct ClosedDuringPause {};
using Outcome = std::variant<std::monostate, std::string, ClosedDuringPause>;

asio::awaitable<Outcome> carry_out(irc::Session& session, const std::string& command, const Sleep& sleep) {
  auto parsed = on_connect::parse(command);
  if (!parsed) co_return parsed.error().text;
  if (const auto* delay = std::get_if<on_connect::Delay>(&*parsed)) {
    // The first wait to finish cancels the other. Index 1 is the session closing, so a long delay
    // cannot keep the task alive after its session.
    auto won = co_await (sleep(delay->duration) || session.closed());
    if (won.index() == 1) co_return ClosedDuringPause{};
    co_return std::monostate{};
  }
  Result<void, TextError> answer;
  // Delay has returned above, so whatever is not OwnModes must be Raw: std::get throws for another
  // alternative, and a new command kind needs its own branch.
  if (const auto* modes = std::get_if<on_connect::OwnModes>(&*parsed))
    answer = co_await session.own_mode(modes->modes);
  else
    answer = co_await session.raw(std::get<on_connect::Raw>(*parsed).line);
  if (!answer) co_return answer.error().text;
  co_return std::monostate{};
}

}  // namespace

asio::awaitable<void> run_commands(irc::Session& session, const std::vector<std::string>& commands,
                                   runtime::Sender<irc::Event>& status, const Sleep& sleep) {
  for (const auto& command : commands) {
    const Outcome outcome = co_await carry_out(session, command, sleep);
    // Checked before the sentence is looked at, so a command that failed because the session
    // closed ends the loop without a status line.
    if (std::holds_alternative<ClosedDuringPause>(outcome) || session.is_closed()) co_return;
    if (const auto* sentence = std::get_if<std::string>(&outcome)) {
      const bool delivered = co_await report_status(status, *sentence);
      if (!delivered) co_return;
    }
  }
}

asio::awaitable<void> post_registration(SetupWork work, Sleep sleep) {
  // The result is dropped, so identification and rejoins still go ahead when the recorder is gone.
  for (const auto& notice : work.notices) (void)co_await report_status(work.status, notice);

  if (work.identify) {
    const auto answer = co_await work.session.identify(work.identify->account, work.identify->password,
                                                       work.identify->regain);
    work.identify.reset();  // the password copy is erased as soon as it has been used
    if (!answer && !work.session.is_closed()) {
      const std::string text = "NickServ identification was not sent: " + answer.error().text;
      (void)co_await report_status(work.status, text);
    }
  }

  // A failed rejoin is not reported and does not hold back the next; each key is moved into its
  // join.
  for (auto& pair : work.rejoin) (void)co_await work.session.join_with_key(pair.channel, std::move(pair.key));
  work.rejoin.clear();

  co_await run_commands(work.session, work.on_connect, work.status, sleep);
}

}  // namespace kivo_core::connection
