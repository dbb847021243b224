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
  // The runtime the program runs on: a task thread per core (at least two) and eight threads of
  // blocking work.
  [[nodiscard]] static std::unique_ptr<Runtime> for_program();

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
