/*
 * Builds the application's configuration, including an icon computed pixel by pixel, and can run
 * that work on a thread with a stack of known size. build_on_large_stack passes a BuildJob to
 * run_build, which stores the result in it, and waits for the thread before reading it.
 */
#include "window/app_config.hpp"

#include "base/fatal.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

namespace kivo_desktop::window {

namespace {

// The window icon: a teal rounded square with a light bar across its middle, drawn here rather
// than stored as a picture.
IconPixels draw_icon() {
  IconPixels pixels{};
  constexpr double radius = 7.0;
  for (int y = 0; y < icon_side; ++y) {
    for (int x = 0; x < icon_side; ++x) {
      // cx and cy are the distances from the pixel's centre to the nearest corner circle's centre,
      // zero along the straight parts. Pixel (1, 2) gives 5.5 and 4.5, so hypot is about 7.11,
      // outside 0.11, coverage 0.39 and alpha 100. Pixel (0, 0) lies 2.19 outside and gets alpha
      // 0.
      const double cx = std::max({radius - x - 0.5, 0.0, x + 0.5 - (icon_side - radius)});
      const double cy = std::max({radius - y - 0.5, 0.0, y + 0.5 - (icon_side - radius)});
      const double outside = std::hypot(cx, cy) - radius;
      const double coverage = std::clamp(0.5 - outside, 0.0, 1.0);
      unsigned char* p = &pixels[(static_cast<std::size_t>(y) * icon_side + x) * 4];
      const bool bar = y >= 13 && y <= 18 && x >= 8 && x <= 23;
      p[0] = bar ? 0xef : 0x14;
      p[1] = bar ? 0xf1 : 0x75;
      p[2] = bar ? 0xf5 : 0x64;
      p[3] = static_cast<unsigned char>(std::lround(coverage * 255));
    }
  }
  return pixels;
}

}  // namespace

kivo_core::Result<AppConfig, kivo_core::TextError> build_app_config() {
  try {
    AppConfig config;
    config.icon = draw_icon();
    return config;
  } catch (const std::exception& e) {
    return kivo_core::TextError::of(e.what());
  }
}

namespace {

struct BuildJob {
  ConfigBuilder build;
  std::optional<kivo_core::Result<AppConfig, kivo_core::TextError>> result;
};

void* run_build(void* raw) {
  auto* job = static_cast<BuildJob*>(raw);
  job->result.emplace(job->build());
  return nullptr;
}

}  // namespace

kivo_core::Result<AppConfig, kivo_core::TextError> build_on_large_stack(ConfigBuilder build) {
  // The thread writes into this local object, which is sound only because the join below comes
  // before the function returns.
  BuildJob job{build, std::nullopt};
  pthread_attr_t attributes;
  pthread_t thread;
  if (pthread_attr_init(&attributes) != 0) kivo_core::fatal("unable to create thread with 8MiB stack");
  // A refused stack size skips thread creation, so no build ever runs on a default-sized stack.
  // The attributes are destroyed on both outcomes.
  const bool created = pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024) == 0 &&
                       pthread_create(&thread, &attributes, run_build, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!created) kivo_core::fatal("unable to create thread with 8MiB stack");
  // The handle stays valid until the join, even if the build has already finished. A failed naming
  // is ignored.
  pthread_setname_np(thread, "kivo-config");
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

}  // namespace kivo_desktop::window
