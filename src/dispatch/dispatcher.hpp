#pragma once
// Every page request enters here: the name is matched exactly against the command table, the
// arguments are decoded in table order, and the body runs at once (synchronous commands, on the
// calling GUI thread) or as a detached task on the runtime (asynchronous commands). The
// dispatcher keeps no state of its own and takes no lock.

#include "dispatch/answer.hpp"
#include "dispatch/registry.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace kivo_desktop {

struct App;

// Receives the one answer of a request, on the GUI thread for synchronous commands and on a
// runtime thread for asynchronous ones.
using Responder = std::function<void(Answer)>;

// What the framework answers for a name that no command has.
[[nodiscard]] std::string command_not_found(std::string_view name);

class Dispatcher {
 public:
  Dispatcher(App& app, Registry registry);

  // False when no command has that name: the request goes back to the framework, which answers
  // `command_not_found(name)`. Otherwise `respond` gets the answer, now or later.
  // `arguments_json` is the page's argument object; text that is not a JSON object has no keys.
  bool dispatch(std::string_view name, std::string arguments_json, Responder respond);

 private:
  App& app_;
  Registry registry_;
};

}  // namespace kivo_desktop
