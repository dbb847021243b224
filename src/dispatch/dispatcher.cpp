/*
 * Takes one page request from name to answer: it finds the table row, parses and decodes the
 * arguments, checks for a body and runs it. A known name is answered through respond, at once or
 * by the spawned task; an unknown name returns false with respond untouched.
 */
#include "dispatch/dispatcher.hpp"

#include "base/fatal.hpp"
#include "dispatch/args.hpp"
#include "dispatch/command_table.hpp"
#include "state/app.hpp"
#include "tasks/runtime.hpp"

#include <boost/asio/awaitable.hpp>
#include <openssl/crypto.h>

#include <algorithm>

namespace kivo_desktop {

namespace json = kivo_core::json;

namespace {

bool has_secret(const CommandSpec& command) {
  return std::any_of(command.params.begin(), command.params.end(),
                     [](const Param& param) { return is_secret(param.kind); });
}

// The argument object; unreadable text gives one without keys. Text that carried a secret is
// erased once parsed.
json::Value parse_arguments(const CommandSpec& command, std::string& text) {
  if (command.params.empty()) return {};
  auto parsed = json::parse(text);
  // Erased before the parse result is checked, so text that failed to parse is wiped too.
  // OPENSSL_cleanse is not optimised away as a plain memset could be.
  if (has_secret(command) && !text.empty()) OPENSSL_cleanse(text.data(), text.size());
  if (!parsed) return {};
  return std::move(*parsed);
}

// Body, arguments and responder are taken by value so that the coroutine frame owns them after
// dispatch has returned; app is a reference and must outlive the task.
kivo_core::lib::Awaitable<void> run_async(AsyncBody body, Args args, App& app, Responder respond) {
  Answer answer = co_await body(std::move(args), app);
  respond(std::move(answer));
}

}  // namespace

std::string command_not_found(std::string_view name) {
  std::string text = "Command ";
  text.append(name).append(" not found");
  return text;
}

std::string error_json(const kivo_core::TextError& error) {
  std::string out;
  json::write_string(out, error.text);
  return out;
}

Dispatcher::Dispatcher(App& app, Registry registry) : app_(app), registry_(std::move(registry)) {}

bool Dispatcher::dispatch(std::string_view name, std::string arguments_json, Responder respond) {
  const auto index = find_command(name);
  if (!index) return false;
  const CommandSpec& command = command_table()[*index];

  json::Value arguments = parse_arguments(command, arguments_json);
  auto args = decode_args(command, arguments);
  if (!args) {
    respond(args.error());
    return true;
  }
  // Checked after decoding, so bad arguments are reported even for a command without a body.
  if (!registry_.has_body(*index)) {
    respond(failure(std::string(not_yet_available)));
    return true;
  }
  if (command.kind == CommandKind::sync) {
    respond(registry_.sync_body(*index)(*args, app_));
    return true;
  }
  if (app_.runtime == nullptr) kivo_core::fatal("asynchronous command called without a runtime");
  app_.runtime->spawn(run_async(registry_.async_body(*index), std::move(*args), app_, std::move(respond)));
  return true;
}

}  // namespace kivo_desktop
