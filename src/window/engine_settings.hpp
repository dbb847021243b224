#pragma once
// The web engine set up for one page that never navigates: no page cache or memory cache of a
// browser, none of the engine's features the page does not use (media, WebGL, Web Audio,
// WebRTC, databases), drawing in software rather than through GL compositing, and memory
// limits low enough that the engine releases what it keeps cached while the window sits idle.

#include <webkit2/webkit2.h>

namespace kivo_desktop::window {

// A web context over `data_manager` for the one page. The caller owns it.
[[nodiscard]] WebKitWebContext* new_single_page_context(WebKitWebsiteDataManager* data_manager);

// The view's settings for the one page; `composited` keeps the engine's GL compositing.
void apply_single_page_settings(WebKitSettings* settings, bool composited);

}  // namespace kivo_desktop::window
