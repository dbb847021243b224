#pragma once
// The multi-threaded runtime of the asynchronous commands and the blocking-work pool beside it.
// Asio stays in runtime.cpp; callers that co_await include it themselves.

#include "lib/awaitable_fwd.hpp"

#include <memory>

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace kivo_desktop {

class Runtime {
 public:
  // The runtime the program runs on: a task thread per core it may run on (at least two) and
  // eight threads of blocking work.
  [[nodiscard]] static std::unique_ptr<Runtime> for_program();

  // The cores the calling thread may run on: its affinity mask, not the machine's count. A
  // process confined to two of eight cores that ran eight task threads would have them take
  // turns on those two, with a futex wake and a switch at each hand-over between tasks.
  [[nodiscard]] static unsigned usable_cores();

  // `workers` threads run tasks, `blocking` threads run blocking work.
  Runtime(unsigned workers, unsigned blocking);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops both pools and joins their threads; unfinished tasks are dropped.
  ~Runtime();

  // Starts a detached task; nothing keeps a handle of it.
  void spawn(kivo_core::lib::Awaitable<void> task);

  [[nodiscard]] boost::asio::any_io_executor executor();
  [[nodiscard]] boost::asio::thread_pool& blocking_pool();

 private:
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace kivo_desktop
