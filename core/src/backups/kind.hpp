#pragma once
// The two kinds of backup copies: "backup", made before a schema upgrade and rotated, and
// "failed", made after a failed upgrade and kept until the user deletes it.

#include <cstdint>
#include <string_view>

namespace kivo_core::backups {

enum class Kind : std::uint8_t { backup, failed };

[[nodiscard]] constexpr std::string_view kind_name(Kind kind) {
  return kind == Kind::backup ? "backup" : "failed";
}

}  // namespace kivo_core::backups
