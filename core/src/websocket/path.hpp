#pragma once
// The configurable WebSocket path: the request target of the upgrade, used byte for byte.

#include <string_view>

namespace kivo_core::websocket {

// Callers refuse an invalid path with this sentence.
inline constexpr std::string_view invalid_path_text = "Enter a WebSocket path starting with /, without spaces.";

// 1 to 2048 bytes, starting with "/", no "#"; before the first "?" only URL path bytes (no
// space, control, '<', '>', '`', DEL), after it only query bytes (no space, control, '"', '<',
// '>', DEL). Non-ASCII UTF-8 characters are allowed in both parts.
[[nodiscard]] bool valid_path(std::string_view path);

}  // namespace kivo_core::websocket
