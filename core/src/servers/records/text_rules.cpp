/*
 * Both checks walk the text through `all_of`, so empty text passes and the first refused character
 * ends the walk.
 */
#include "servers/records/text_rules.hpp"

namespace kivo_core::servers::text {

bool no_space_or_control(std::string_view text) {
  return all_of(text, [](char32_t c) { return !unicode_space::is_space(c) && !is_control(c); });
}

bool no_control(std::string_view text) {
  return all_of(text, [](char32_t c) { return !is_control(c); });
}

}  // namespace kivo_core::servers::text
