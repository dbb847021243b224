#pragma once
// The command bodies by command. A synchronous body runs on the GUI thread inside the
// dispatcher; an asynchronous one runs as a task on the runtime. Either gets its arguments
// already decoded (dispatch/args.hpp) and the shared state, and answers JSON or a sentence.
//
// Registering a body (see dispatch/bodies.cpp for where the groups are called):
//
//   Answer list_buffers(Args& args, App& app) {
//     const auto id = args.integer("id");
//     auto buffers = with_store(*app.profile, [&](ServerStore& s) { return s.buffers(id); });
//     if (!buffers) return buffers.error();
//     return answer_texts(*buffers);
//   }
//   void register_conversations(Registry& registry) { registry.sync("list_buffers", list_buffers); }
//
// The name must be in the command table with the same kind; anything else ends the process at
// start, so a typo never ships.

#include "dispatch/answer.hpp"
#include "dispatch/args.hpp"
#include "lib/awaitable_fwd.hpp"

#include <functional>
#include <string_view>
#include <vector>

namespace kivo_desktop {

struct App;

using SyncBody = std::function<Answer(Args& args, App& app)>;
using AsyncBody = std::function<kivo_core::lib::Awaitable<Answer>(Args args, App& app)>;

class Registry {
 public:
  Registry();

  void sync(std::string_view name, SyncBody body);
  void async(std::string_view name, AsyncBody body);

  // The body of the command at `index` in the table; empty when none is registered.
  [[nodiscard]] const SyncBody& sync_body(std::size_t index) const { return sync_[index]; }
  [[nodiscard]] const AsyncBody& async_body(std::size_t index) const { return async_[index]; }
  [[nodiscard]] bool has_body(std::size_t index) const { return sync_[index] || async_[index]; }

 private:
  std::vector<SyncBody> sync_;
  std::vector<AsyncBody> async_;
};

// Every body this program has, group by group (dispatch/bodies.cpp).
[[nodiscard]] Registry program_registry();

}  // namespace kivo_desktop
