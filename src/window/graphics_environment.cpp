#include "window/graphics_environment.hpp"

#include <EGL/egl.h>
#include <dlfcn.h>

#include <cstdlib>

namespace kivo_desktop::window {

namespace {

constexpr const char* vendor_files = "__EGL_VENDOR_LIBRARY_FILENAMES";
constexpr const char* vendor_dirs = "__EGL_VENDOR_LIBRARY_DIRS";

}  // namespace

void keep_gl_out_of_this_process() {
  setenv("GDK_GL", "disable", 0);
  if (std::getenv(vendor_files) != nullptr || std::getenv(vendor_dirs) != nullptr) return;
  // The EGL dispatcher reads its list of drivers once, at its first call, and keeps it for the
  // life of the process. It reads an empty list now; the variable is gone again before the
  // engine starts its processes, which inherit this environment.
  using QueryString = const char* (*)(EGLDisplay, EGLint);
  auto query = reinterpret_cast<QueryString>(dlsym(RTLD_DEFAULT, "eglQueryString"));
  if (query == nullptr) return;  // no EGL in this process at all
  setenv(vendor_files, "/dev/null", 1);
  (void)query(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  unsetenv(vendor_files);
}

}  // namespace kivo_desktop::window
