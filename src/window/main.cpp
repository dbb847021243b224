// The kivo executable.

#include "window/graphics_environment.hpp"
#include "window/run.hpp"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  auto options = kivo_desktop::window::options_from_arguments(argc, argv);
  // A WebDriver session keeps GL in this process: without it the driver's pictures of the window
  // never come back, with the engine's compositing on or off, and a scenario takes one at its
  // first failure. The page itself follows connections and orders its lines the same either way.
  // A measure takes no pictures: it runs as people run the program, unless it asks for the
  // engine's compositing.
  if (!options.shell.automation || (options.shell.measure && !options.shell.accelerated))
    kivo_desktop::window::keep_gl_out_of_this_process();
  const int code = kivo_desktop::window::run_kivo(argc, argv, std::move(options));
  // The toolkit's process-wide state is not torn down: the process ends here.
  std::fflush(nullptr);
  std::_Exit(code);
}
