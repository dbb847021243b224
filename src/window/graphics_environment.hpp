#pragma once
// The window's process holds no GL driver. The page is drawn by the engine's web process; this
// process only shows what that one hands it and paints the theme's ground beneath. Loading a GL
// driver here (the toolkit's GLX visuals, the engine's EGL display) costs tens of MiB where the
// desktop has no GPU driver, since the software rasteriser brings a whole compiler with it.

namespace kivo_desktop::window {

// Call first thing in main, before the toolkit starts and before any thread: the toolkit is
// told to leave GL alone, and EGL in this process finds no driver, while the processes the
// engine starts later still find theirs. A person who set either choice in the environment
// keeps it.
void keep_gl_out_of_this_process();

}  // namespace kivo_desktop::window
