#pragma once
// Every command the page can invoke: its name, whether it runs synchronously on the GUI thread
// or as a task on the runtime, and its parameters (key and kind) in decoding order.
//
// The table holds no bodies. To give a command its body:
//   1. write the body in a file of its group under commands/, with the signature of
//      dispatch/registry.hpp (`Answer body(Args&, App&)` for synchronous commands), reading its
//      arguments by key (`args.integer("id")`, `args.text("buffer")` ...) and reaching the store
//      through `with_store` (profile/store_access.hpp);
//   2. register it by name in the group's `register_...` function (commands/command_groups.hpp)
//      and call that function from `program_registry()` in dispatch/bodies.cpp;
//   3. take the name off the list of commands without a body in tests/command_table_test.cpp.
// A command without a body decodes its arguments and then answers "This command is not yet
// available.".

#include "dispatch/arg_kind.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kivo_desktop {

enum class CommandKind : std::uint8_t { sync, async };

struct Param {
  std::string_view key;
  ArgKind kind;
};

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  std::span<const Param> params;
};

// All commands, grouped as the page's areas are.
[[nodiscard]] std::span<const CommandSpec> command_table();

// Exact, case-sensitive match of a command name; its index in `command_table()`.
[[nodiscard]] std::optional<std::size_t> find_command(std::string_view name);

// The table as compact JSON, for generating the page's command wrappers:
// [{"name":"list_buffers","kind":"sync","args":[{"key":"id","type":"integer"}]},...]
[[nodiscard]] std::string command_table_json();

}  // namespace kivo_desktop
