#pragma once
// The scripts the window puts into its page before any of the page's own.
//
// The page's side, `window.__kivo` (main world, top frame only):
//   invoke(name, args)            a program command; resolves with its JSON value, rejects with
//                                 its error sentence (a string)
//   framework(operation, args)    one of the permitted framework operations ("window.hide" ...);
//                                 resolves with its value, rejects with a string
//   listen(event, handler)        handler({event, payload}) for each event the shell sends
//                                 ("quit-requested"); resolves with an async function that
//                                 stops listening
//   onCloseRequested(handler)     handler({preventDefault()}) when the user closes the window;
//                                 unless prevented, the window is destroyed once it has finished
//
// The relay (an isolated script world, top frame only) is the one holder of the native
// message handler. Calls reach it, and answers and shell events leave it, as events dispatched
// on the top window ("kivo-call", "kivo-reply", "kivo-event"), each handled at once within the
// script that dispatches it: nothing waits behind the page's queued tasks. Only documents of the
// page's own origin can dispatch on that window, so nothing outside the origin ever reaches the
// command channel, and a frame has no API of its own. The relay also tells the window when the
// page has first painted, so that the window is shown with the page on it.

#include <string_view>

namespace kivo_desktop::window {

inline constexpr std::string_view bridge_world = "kivo-bridge";
inline constexpr std::string_view bridge_handler = "kivo";

[[nodiscard]] std::string_view relay_script();
[[nodiscard]] std::string_view page_api_script();

}  // namespace kivo_desktop::window
