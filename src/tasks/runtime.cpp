#include "tasks/runtime.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <sched.h>

#include <algorithm>
#include <thread>

namespace kivo_desktop {

namespace asio = boost::asio;

struct Runtime::Pools {
  Pools(unsigned workers, unsigned blocking)
      : tasks(workers == 0 ? 1 : workers),
        work(blocking == 0 ? 1 : blocking),
        continuing(asio::prefer(tasks.get_executor(), asio::execution::relationship.continuation)) {}
  asio::thread_pool tasks;
  asio::thread_pool work;
  // The tasks' executor, with what a worker schedules there by default kept for that worker to
  // run next (a post still forks). A strand built on it hands itself on the same way: when a
  // strand finds handlers queued meanwhile as it finishes, the worker that ran it goes on with
  // them, instead of waking a sleeping worker for each one while it goes to sleep itself.
  // Another worker still takes over whenever more than one piece of work is waiting.
  asio::any_io_executor continuing;
};

unsigned Runtime::usable_cores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // A machine with more cores than the set holds fails the call; its count is then the best guess.
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::thread::hardware_concurrency();
}

std::unique_ptr<Runtime> Runtime::for_program() {
  return std::make_unique<Runtime>(std::max(2U, usable_cores()), 8);
}

Runtime::Runtime(unsigned workers, unsigned blocking) : pools_(std::make_unique<Pools>(workers, blocking)) {}

Runtime::~Runtime() {
  pools_->tasks.stop();
  pools_->work.stop();
  pools_->tasks.join();
  pools_->work.join();
}

// Each task on a strand of its own: a task that races two waits has both complete on one thread
// at a time, while different tasks still run side by side.
void Runtime::spawn(kivo_core::lib::Awaitable<void> task) {
  asio::co_spawn(asio::make_strand(pools_->continuing), std::move(task), asio::detached);
}

asio::any_io_executor Runtime::executor() { return pools_->continuing; }

asio::thread_pool& Runtime::blocking_pool() { return pools_->work; }

}  // namespace kivo_desktop
