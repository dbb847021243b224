// The shell's own commands: `about` and `quit_app`.

#include "commands/command_groups.hpp"
#include "dispatch/registry.hpp"
#include "main/about.hpp"
#include "main/quit.hpp"
#include "state/app.hpp"

namespace kivo_desktop::commands {

namespace {

Answer about(Args&, App& app) { return about_json(app.info.version); }

Answer quit_app(Args&, App& app) {
  // The qualified name is needed: inside this namespace a plain `quit_app` finds this handler
  // itself, which takes different parameters. The null is answered after the shell's call returns.
  kivo_desktop::quit_app(app.shell);
  return answer_null();
}

}  // namespace

void register_shell_commands(Registry& registry) {
  registry.sync("about", about);
  registry.sync("quit_app", quit_app);
}

}  // namespace kivo_desktop::commands
