#include "tasks/server_deletions.hpp"

#include "profile/profile.hpp"
#include "servers/store/database.hpp"
#include "state/app.hpp"
#include "tasks/runtime.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <memory>

namespace kivo_desktop {

namespace {

namespace asio = boost::asio;

using namespace std::chrono_literals;

constexpr auto step_pause = 5ms;

enum class Step : std::uint8_t { more, done, failed };

// What each step owns: the pool outlives every job posted to it (stopping it drops the rest).
struct Steps {
  SharedStore store;
  std::shared_ptr<std::atomic<bool>> running;
  asio::thread_pool* pool;
};

Step one_step(GuardedStore& store) {
  auto held = store.lock();
  if (!held) return Step::failed;
  // A step adds to the log faster than a checkpoint empties it: one that waits for the
  // checkpoint lets the log start over, instead of growing until commits checkpoint by
  // themselves while the store is held.
  if ((*held)->log_checkpoint_pending()) return Step::more;
  const auto more = (*held)->continue_deletion(deletion_step_rows);
  if (!more) return Step::failed;
  return *more ? Step::more : Step::done;
}

bool queued(GuardedStore& store) {
  auto held = store.lock();
  if (!held) return false;
  const auto ids = (*held)->servers_being_deleted();
  return ids && !ids->empty();
}

void run(Steps steps) {
  const Step step = one_step(*steps.store);
  if (step == Step::more) {
    // A pause before the next step: the store's mutex is not fair, and a step taken at once
    // would win it again before a command that waits for it wakes up.
    auto pause = std::make_shared<asio::steady_timer>(steps.pool->get_executor(), step_pause);
    pause->async_wait([steps, pause](const boost::system::error_code&) { run(steps); });
    return;
  }
  steps.running->store(false);
  // A removal queued while the last step ran may have found the run still going.
  if (step == Step::done && queued(*steps.store) && !steps.running->exchange(true))
    asio::post(*steps.pool, [steps] { run(steps); });
}

}  // namespace

void ServerDeletions::resume(App& app) {
  if (app.runtime == nullptr || !app.profile) return;
  auto store = app.profile->store();
  if (!store) return;
  if (running_->exchange(true)) return;
  Steps steps{std::move(*store), running_, &app.runtime->blocking_pool()};
  asio::post(*steps.pool, [steps] { run(steps); });
}

}  // namespace kivo_desktop
