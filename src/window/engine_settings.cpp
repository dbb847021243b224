#include "window/engine_settings.hpp"

namespace kivo_desktop::window {

namespace {

// What the page's process may hold before the engine starts dropping its caches: it clears
// them gently past a third of this and thoroughly past a half. The process is never killed.
constexpr guint page_process_limit_mib = 256;
// The same for the network process, which only serves the page's storage here.
constexpr guint network_process_limit_mib = 96;

WebKitMemoryPressureSettings* limit(guint mebibytes) {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, mebibytes);
  return settings;
}

}  // namespace

WebKitWebContext* new_single_page_context(WebKitWebsiteDataManager* data_manager) {
  // The network process takes these when it starts, which is after the first view exists.
  WebKitMemoryPressureSettings* network = limit(network_process_limit_mib);
  webkit_website_data_manager_set_memory_pressure_settings(network);
  webkit_memory_pressure_settings_free(network);

  WebKitMemoryPressureSettings* page = limit(page_process_limit_mib);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager,
                                                  "memory-pressure-settings", page, nullptr));
  webkit_memory_pressure_settings_free(page);
  // One document, served from memory: nothing to gain from the engine's caches.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

void apply_single_page_settings(WebKitSettings* settings, bool composited) {
  // The page never leaves its one document, so no earlier page is kept for going back.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_media_capabilities(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_html5_database(settings, FALSE);
  webkit_settings_set_enable_site_specific_quirks(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The page is text and a few colours: drawn in software it needs no GL context and none of
  // the buffers of a software GL where the desktop has no GPU driver (a third of the page
  // process's memory otherwise).
  if (!composited) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The page keeps its theme in web storage: that stays on.
  webkit_settings_set_enable_html5_local_storage(settings, TRUE);
}

}  // namespace kivo_desktop::window
