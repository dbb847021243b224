#pragma once
// The deletion of removed servers' stored rows, in the background. A removal only hides the
// server and queues it in the profile; this deletes its messages in steps on the blocking pool,
// each step under the store lock for a bounded number of rows, so that every other command gets
// the store between two steps. Started after each deletion and once at start-up (a deletion
// that a quit or a crash cut short resumes). A step that fails ends the run; the next start
// tries again.

#include <atomic>
#include <cstdint>
#include <memory>

namespace kivo_desktop {

struct App;

// Message ids a step passes: a few milliseconds of work.
inline constexpr std::uint32_t deletion_step_rows = 1000;

class ServerDeletions {
 public:
  // Starts the steps unless they run already; without a runtime or an open store, nothing.
  void resume(App& app);
  // Whether steps are under way.
  [[nodiscard]] bool running() const { return running_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace kivo_desktop
