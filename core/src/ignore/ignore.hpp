#pragma once
// One ignored nickname, everywhere on a server or in one channel. Plain names: no masks, an
// asterisk is just a character.

#include "casemapping.hpp"

#include <string>
#include <string_view>

namespace kivo_core {

struct Ignore {
  std::string nick;
  std::string channel;  // empty: every channel and every private conversation

  // True when this entry applies to `nick` speaking in `channel` (empty for a private message
  // or notice), both compared after folding with `mapping`.
  [[nodiscard]] bool matches(std::string_view nick, std::string_view channel, Casemapping mapping) const;

  friend bool operator==(const Ignore&, const Ignore&) = default;
};

// {"nick":...,"channel":...}
[[nodiscard]] std::string to_json(const Ignore& ignore);

}  // namespace kivo_core
