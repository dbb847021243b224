/*
 * Stores command bodies in two vectors, one per kind, both as long as the command table, so one
 * table index fits either and at most one of its two slots is filled.
 */
#include "dispatch/registry.hpp"

#include "base/fatal.hpp"
#include "dispatch/command_table.hpp"

#include <string>

namespace kivo_desktop {

namespace {

std::size_t index_of(std::string_view name, CommandKind kind) {
  const auto index = find_command(name);
  if (!index) kivo_core::fatal("no command named " + std::string(name) + " in the command table");
  if (command_table()[*index].kind != kind) {
    kivo_core::fatal("command " + std::string(name) + " registered with the wrong kind");
  }
  return *index;
}

}  // namespace

Registry::Registry() : sync_(command_table().size()), async_(command_table().size()) {}

// Registering a name again replaces its earlier body.
void Registry::sync(std::string_view name, SyncBody body) { sync_[index_of(name, CommandKind::sync)] = std::move(body); }

void Registry::async(std::string_view name, AsyncBody body) {
  async_[index_of(name, CommandKind::async)] = std::move(body);
}

}  // namespace kivo_desktop
