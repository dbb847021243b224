#pragma once
// The request path of a WebSocket connection as users configure it.

#include <string_view>

namespace kivo_core::websocket {

// True when `path` can be sent unchanged as the request target: 1 to 2048 bytes, starting with
// "/", without "#", and made only of the characters a request target allows before and after
// its first "?" (non-ASCII UTF-8 characters included; no space, control character, "<", ">",
// grave accent or DEL, and no double quote in the query).
[[nodiscard]] bool valid_path(std::string_view path);

}  // namespace kivo_core::websocket
