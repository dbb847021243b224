// The kivo executable.

#include "window/graphics_environment.hpp"
#include "window/run.hpp"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  auto options = kivo_desktop::window::options_from_arguments(argc, argv);
  // A WebDriver session keeps the engine's compositing, whose frames this process shows by GL.
  if (!options.shell.automation) kivo_desktop::window::keep_gl_out_of_this_process();
  const int code = kivo_desktop::window::run_kivo(argc, argv, std::move(options));
  // The toolkit's process-wide state is not torn down: the process ends here.
  std::fflush(nullptr);
  std::_Exit(code);
}
