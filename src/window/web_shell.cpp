#include "window/web_shell.hpp"

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "main/tray.hpp"
#include "update/updater.hpp"
#include "window/autostart.hpp"
#include "window/bridge_script.hpp"
#include "window/browser_gestures.hpp"
#include "window/content_policy.hpp"
#include "window/engine_settings.hpp"
#include "window/external_link.hpp"
#include "window/framework_ops.hpp"
#include "window/notifications.hpp"
#include "window/tray_indicator.hpp"
#include "window/web_shell_gtk.hpp"

#include <openssl/crypto.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <thread>
#include <utility>

namespace kivo_desktop::window {

namespace json = kivo_core::json;
using kivo_core::TextError;

namespace {

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// When a call reached the shell and when its answer was ready, for the measure modes.
struct Stamps {
  double received = 0;
  double ready = 0;
};

// The answer to one bridge message, as the page's script reads it; with `stamps`, also when it
// was handed over.
std::string envelope(const Answer& answer, const Stamps* stamps) {
  std::string out;
  // Sized once: a full feed answer is some 64 KB, and growing by its closing brace would copy it
  // into a block twice its size.
  out.reserve((answer ? answer->size() : answer.error().text.size() * 2) + 128);
  if (answer) {
    out.append("{\"ok\":").append(*answer);
  } else {
    out.append("{\"err\":");
    json::write_string(out, answer.error().text);
  }
  if (stamps != nullptr) {
    char text[96];
    std::snprintf(text, sizeof text, ",\"stamps\":[%.3f,%.3f,%.3f]", stamps->received, stamps->ready, wall_ms());
    out.append(text);
  }
  out.push_back('}');
  return out;
}

// A reply that may be sent later, from the GUI thread.
//
// Every answer goes back as the text of the message's rejection; the relay in the page reads
// the envelope from it. So the window makes no script value of its own and keeps none of the
// engine's: the value that comes with a message lives in a context the engine makes for its
// messages and lets go of once it has gone unused for a while, making a new one for the next.
// A value made in that context later (a long-polled answer waits minutes) keeps it alive, and
// letting it go then tears a whole script machine down under the engine; a value made in a
// context of our own mixes two machines' strings. Both corrupted the engine's memory and
// crashed the program. A text crosses to the page without either.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  // Set only while answers are stamped.
  mutable std::optional<Stamps> stamps;

  PendingReply(WebKitScriptMessageReply* r, bool stamped) : reply(webkit_script_message_reply_ref(r)) {
    if (stamped) stamps.emplace().received = wall_ms();
  }
  // The engine's objects belong to the GUI thread, but the last holder of a reply may be a
  // back-end thread (a command's answer callback, dropped after it handed the answer over): the
  // reply is let go on the GUI thread, at once when already there.
  ~PendingReply() {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          webkit_script_message_reply_unref(static_cast<WebKitScriptMessageReply*>(data));
          return G_SOURCE_REMOVE;
        },
        reply, nullptr);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Notes, where answers are stamped, that the answer is ready; on the thread that made it.
  void note_ready() const {
    if (stamps) stamps->ready = wall_ms();
  }

  void send(const Answer& answer) const {
    if (stamps && stamps->ready == 0) stamps->ready = wall_ms();
    const std::string text = envelope(answer, stamps ? &*stamps : nullptr);
    webkit_script_message_reply_return_error_message(reply, text.c_str());
  }
};

// Hands `answer` to the page from the GUI thread: at once when already there, else through the
// GLib main context, ahead of the sources of default priority (the engine's own messages, input):
// a page that long-polls its feed waits for each answer before it asks again.
void answer_on_gui_thread(std::shared_ptr<PendingReply> reply, Answer answer) {
  reply->note_ready();
  if (g_main_context_is_owner(g_main_context_default())) {
    reply->send(answer);
    return;
  }
  struct Hop {
    std::shared_ptr<PendingReply> reply;
    Answer answer;
  };
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_HIGH,
      +[](gpointer data) -> gboolean {
        auto* hop = static_cast<Hop*>(data);
        hop->reply->send(hop->answer);
        return G_SOURCE_REMOVE;
      },
      new Hop{std::move(reply), std::move(answer)}, +[](gpointer data) { delete static_cast<Hop*>(data); });
}

std::string property_text(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (value != nullptr && jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = raw;
    // The text may carry a password on its way to a command: leave no copy behind.
    OPENSSL_cleanse(raw, std::strlen(raw));
    g_free(raw);
  }
  if (value != nullptr) g_object_unref(value);
  return text;
}

const json::Value* argument(const json::Value& args, std::string_view key) {
  const json::Value* value = args.find(key);
  return value != nullptr && !value->is_null() ? value : nullptr;
}

std::string text_argument(const json::Value& args, std::string_view key) {
  const json::Value* value = argument(args, key);
  return value != nullptr && value->is_string() ? value->string : std::string();
}

// Whether mouse button `button` is held down now, as the display server knows it. The page asks
// for a move after the press reached it; when the button has been let go meanwhile (the first
// click of a quick double click), a move begun then would carry the window along with the
// pointer until the next click.
bool button_held(GtkWindow* window, guint button) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface == nullptr || button < 1 || button > 5) return false;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return false;
  GdkModifierType state = static_cast<GdkModifierType>(0);
  gdk_device_get_state(pointer, surface, nullptr, &state);
  return (state & (GDK_BUTTON1_MASK << (button - 1))) != 0;
}

}  // namespace

WebShell::WebShell(const AppConfig& config, ShellOptions options) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.owner = this;
  s.config = config;
  s.options = std::move(options);
  s.created_at = std::chrono::steady_clock::now();
  s.theme_file = std::string(g_get_user_data_dir()) + "/" + s.config.identifier + "/window-theme";
  s.theme = remembered_theme(s.theme_file);
  if (!s.options.assets) s.options.assets = embedded_asset_source();
  s.tray = std::make_unique<IndicatorTray>(s.options.tray_libraries);
  s.create_view();
  // The page is asked for before the window is built: asking starts the engine's processes, whose
  // own start-up is the longest step before the page can paint, and they start it while the
  // window is built and shown and the program opens its profile.
  const std::string uri = std::string(page_origin) + "/" + s.config.window.page;
  webkit_web_view_load_uri(s.view, uri.c_str());
  s.create_window();
}

WebShell::~WebShell() {
  Impl& s = *impl_;
  s.tray.reset();
  if (s.reveal_timer != 0) g_source_remove(s.reveal_timer);
  if (s.window != nullptr) {
    g_signal_handlers_disconnect_by_data(s.window, &s);
    gtk_widget_destroy(GTK_WIDGET(s.window));
  }
  if (s.content_manager != nullptr) {
    g_signal_handlers_disconnect_by_data(s.content_manager, &s);
    g_object_unref(s.content_manager);
  }
  if (s.context != nullptr) {
    g_signal_handlers_disconnect_by_data(s.context, &s);
    g_object_unref(s.context);
  }
}

ShellPorts WebShell::ports() {
  ShellPorts ports{this, this, this, this, nullptr};
  return ports;
}

void WebShell::start(App& app, Dispatcher& dispatcher) {
  impl_->app = &app;
  impl_->dispatcher = &dispatcher;
  for (auto& run : std::exchange(impl_->early_commands, {})) run(dispatcher);
}

int WebShell::exit_code() const { return impl_->exit_code.load(); }
bool WebShell::restart_requested() const { return impl_->restart.load(); }
bool WebShell::exit_requested() const { return impl_->exit_requested.load(); }

// --- TrayHost --------------------------------------------------------------------------------

bool WebShell::has_icon(std::string_view id) { return impl_->tray->has(id); }

kivo_core::Result<void, TextError> WebShell::build_icon(const TrayIconSpec& spec) {
  return impl_->tray->build(spec, &impl_->config.icon, [this](const std::string& item) {
    ShellPorts shell = ports();
    handle_tray_menu(shell, item);
  });
}

void WebShell::remove_icon(std::string_view id) { impl_->tray->remove(id); }

kivo_core::Result<void, TextError> WebShell::icon_shown(std::string_view id) { return impl_->tray->shown(id); }

// --- Windows ---------------------------------------------------------------------------------

Window* WebShell::window(std::string_view label) {
  return impl_->window != nullptr && label == impl_->config.window.label ? this : nullptr;
}

void WebShell::show() {
  if (impl_->window != nullptr) gtk_widget_show(GTK_WIDGET(impl_->window));
}
void WebShell::unminimize() {
  if (impl_->window != nullptr) gtk_window_deiconify(impl_->window);
}
void WebShell::set_focus() {
  if (impl_->window != nullptr) gtk_window_present(impl_->window);
}

// --- EventEmitter ----------------------------------------------------------------------------

kivo_core::Result<void, TextError> WebShell::emit_to(std::string_view label, std::string_view event,
                                                     std::string_view payload_json) {
  if (impl_->window == nullptr || impl_->view == nullptr || label != impl_->config.window.label) {
    return TextError::of("window " + std::string(label) + " not found");
  }
  std::string script = "kivoDeliver(";
  json::write_string(script, event);
  script.append(",").append(payload_json).append(");");
  webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()),
                                      bridge_world.data(), nullptr, nullptr, nullptr, nullptr);
  return {};
}

// --- Exit ------------------------------------------------------------------------------------

void WebShell::exit(int code) {
  impl_->exit_code = code;
  impl_->exit_requested = true;
  g_idle_add(+[](gpointer) -> gboolean {
    if (gtk_main_level() > 0) gtk_main_quit();
    return G_SOURCE_REMOVE;
  },
             nullptr);
}

// --- Impl: the window ------------------------------------------------------------------------

void WebShell::Impl::create_window() {
  const WindowConfig& w = config.window;
  window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, w.title.c_str());
  gtk_window_set_decorated(window, w.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(window, w.resizable ? TRUE : FALSE);
  gtk_window_set_default_size(window, w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (w.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen); visual != nullptr) {
      gtk_widget_set_visual(GTK_WIDGET(window), visual);
    }
  }
  // The window paints the theme's background itself, beneath the page: until the page has
  // drawn, that is what shows, never an empty frame.
  gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
  g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t* cr, gpointer data) -> gboolean {
                     paint_background(widget, cr, static_cast<Impl*>(data)->theme, 10.0);
                     return FALSE;
                   }),
                   this);
  // Reload, history and zoom keys never reach the view.
  g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
                     static_cast<Impl*>(data)->caret->input();
                     return is_browser_key(event->keyval, static_cast<GdkModifierType>(event->state)) ? TRUE : FALSE;
                   }),
                   this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEventFocus*, gpointer data) -> gboolean {
                     static_cast<Impl*>(data)->caret->input();
                     return FALSE;
                   }),
                   this);
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(config.icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon_side, icon_side,
                                             icon_side * 4, nullptr, nullptr);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     return static_cast<Impl*>(data)->on_close_request() ? TRUE : FALSE;
                   }),
                   this);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<Impl*>(data);
                     self->window = nullptr;
                     self->view = nullptr;
                     // Destroying the one window ends the application.
                     self->owner->exit(0);
                   }),
                   this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                     static_cast<Impl*>(data)->window_state = event->new_window_state;
                     return FALSE;
                   }),
                   this);
  // Mapped at once, so the page loads and paints, but kept see-through (where the desktop can
  // show that) until its first paint: the person sees the page, not its making.
  gtk_widget_set_opacity(GTK_WIDGET(window), 0.0);
  gtk_widget_show_all(GTK_WIDGET(window));
  reveal_timer = g_timeout_add(static_cast<guint>(reveal_limit.count()), +[](gpointer data) -> gboolean {
    auto* self = static_cast<Impl*>(data);
    self->reveal_timer = 0;
    self->reveal();
    return G_SOURCE_REMOVE;
  },
                               this);
}

void WebShell::Impl::reveal() {
  if (revealed || window == nullptr) return;
  revealed = true;
  revealed_at = std::chrono::steady_clock::now();
  if (reveal_timer != 0) {
    g_source_remove(reveal_timer);
    reveal_timer = 0;
  }
  gtk_widget_set_opacity(GTK_WIDGET(window), 1.0);
}

void WebShell::Impl::set_theme(Theme chosen) {
  if (chosen == theme) return;
  theme = chosen;
  remember_theme(theme_file, theme);
  paint_view_background();
  if (window != nullptr) gtk_widget_queue_draw(GTK_WIDGET(window));
}

void WebShell::Impl::paint_view_background() {
  if (view == nullptr) return;
  // Where the desktop shows transparent windows the page's corners show it through; elsewhere
  // the view's ground is the theme's background, as the window's beneath it.
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(view));
  if (config.window.transparent && gdk_screen_is_composited(screen) && gdk_screen_get_rgba_visual(screen) != nullptr) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
    return;
  }
  const Colour colour = background_of(theme);
  const GdkRGBA ground{colour.red, colour.green, colour.blue, 1.0};
  webkit_web_view_set_background_color(view, &ground);
}

bool WebShell::Impl::on_close_request() {
  // The page decides when it listens: it may hide the window, wait for its drafts, or let the
  // close go on, which destroys the window.
  const auto found = listeners.find(std::string(close_requested_event));
  if (found == listeners.end() || found->second.empty()) return false;
  return static_cast<bool>(owner->emit_to(config.window.label, close_requested_event, "null"));
}

// --- Impl: the view --------------------------------------------------------------------------

void WebShell::Impl::create_view() {
  caret = std::make_unique<CaretBlink>([this] {
    if (view == nullptr) return;
    webkit_web_view_evaluate_javascript(view, show_caret_call.data(), static_cast<gssize>(show_caret_call.size()),
                                        bridge_world.data(), nullptr, nullptr, nullptr, nullptr);
  });
  const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + config.identifier + "/webview";
  const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + config.identifier + "/webview";
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  context = new_single_page_context(data_manager);
  g_object_unref(data_manager);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset_scheme.data());
  webkit_web_context_register_uri_scheme(
      context, asset_scheme.data(),
      +[](WebKitURISchemeRequest* request, gpointer data) { static_cast<Impl*>(data)->serve(request); }, this,
      nullptr);

  // Notifications from the page's own origin are allowed from the start.
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri((std::string(page_origin) + "/").c_str());
  GList* allowed = g_list_append(nullptr, origin);
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  g_list_free(allowed);
  webkit_security_origin_unref(origin);

  if (options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                                          return static_cast<Impl*>(d)->view;
                                        }),
                                        data);
                     }),
                     this);
  }

  content_manager = webkit_user_content_manager_new();
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      relay_script().data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      bridge_world.data(), nullptr, nullptr);
  WebKitUserScript* api = webkit_user_script_new(page_api_script().data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  WebKitUserScript* caret_part = webkit_user_script_new_for_world(
      caret_script().data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      bridge_world.data(), nullptr, nullptr);
  webkit_user_content_manager_add_script(content_manager, relay);
  webkit_user_content_manager_add_script(content_manager, api);
  webkit_user_content_manager_add_script(content_manager, caret_part);
  webkit_user_script_unref(relay);
  webkit_user_script_unref(api);
  webkit_user_script_unref(caret_part);
  const std::string signal = "script-message-with-reply-received::" + std::string(bridge_handler);
  g_signal_connect(content_manager, signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     static_cast<Impl*>(data)->on_message(message, reply);
                     return TRUE;
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_manager, bridge_handler.data(),
                                                                         bridge_world.data());

  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                      content_manager, "is-controlled-by-automation",
                                      options.automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // A WebDriver session takes pictures of the page, which needs the engine's compositing; a
  // measure takes none and sees the page drawn as people see it, unless it asks for compositing.
  apply_single_page_settings(settings, (options.automation && !options.measure) || options.accelerated);
  paint_view_background();

  g_signal_connect(view, "decide-policy", G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                                          WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                     return static_cast<Impl*>(data)->decide(decision, type) ? TRUE : FALSE;
                   }),
                   this);
  g_signal_connect(view, "permission-request", G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
                     if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
                       webkit_permission_request_allow(request);
                     } else {
                       webkit_permission_request_deny(request);
                     }
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view, "show-notification", G_CALLBACK(+[](WebKitWebView*, WebKitNotification* notification, gpointer) -> gboolean {
                     show_notification(webkit_notification_get_title(notification),
                                       webkit_notification_get_body(notification), std::nullopt, [](auto) {});
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                     auto* self = static_cast<Impl*>(data);
                     self->caret->input();
                     // The mouse's back and forward buttons do nothing in an application.
                     if (is_history_button(event->button)) return TRUE;
                     Press press;
                     press.button = event->button;
                     press.x_root = event->x_root;
                     press.y_root = event->y_root;
                     press.time = event->time;
                     press.valid = true;
                     self->last_press = press;
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view, "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer) -> gboolean {
                     return is_history_button(event->button) ? TRUE : FALSE;
                   }),
                   nullptr);
  // The engine's own menu keeps only its editing items; with none left there is no menu. A
  // page that opens a menu of its own prevents the engine's before it is asked for.
  g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                                         WebKitHitTestResult*, gpointer) -> gboolean {
                     return keep_editing_items(menu) ? FALSE : TRUE;
                   }),
                   nullptr);
}

void WebShell::Impl::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = webkit_uri_scheme_request_get_path(request) != nullptr ? webkit_uri_scheme_request_get_path(request) : "";
  if (path.empty() || path == "/") path = "/index.html";
  std::optional<ServedAsset> asset;
  if (uri != nullptr && is_page_url(uri)) asset = options.assets->find(path);
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto size = static_cast<gint64>(asset->bytes.size());
  // The stream takes the inflated file itself: no second copy of it is made here.
  auto* held = new std::string(std::move(asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                             +[](gpointer data) { delete static_cast<std::string*>(data); }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const std::string policy = content_security_policy_for(path, options.assets->index_script_hash());
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

bool WebShell::Impl::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return false;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(request) != nullptr ? webkit_uri_request_get_uri(request) : "";
  const bool in_page = is_page_url(uri) || (options.automation && uri == "about:blank");
  // Once the page is up it is never reloaded nor left for an entry of the history, whatever
  // asks for it: the page would lose everything it holds.
  const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
  const char* current = webkit_web_view_get_uri(view);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && current != nullptr && is_page_url(current) &&
      (kind == WEBKIT_NAVIGATION_TYPE_RELOAD || kind == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD)) {
    webkit_policy_decision_ignore(decision);
    return true;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && in_page) {
    webkit_policy_decision_use(decision);
    return true;
  }
  // Nothing else is ever shown inside the view: a link the user follows, or one that would open
  // a new window, goes to the desktop's handler when it is "http://" or "https://".
  webkit_policy_decision_ignore(decision);
  const bool followed = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (followed && is_external_link(uri)) (void)open_link(uri);
  return true;
}

std::optional<std::string> WebShell::Impl::open_link(const std::string& url) {
  if (!is_external_link(url)) return "Only http and https links can be opened.";
  if (options.open_link) return options.open_link(url);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string text = error != nullptr ? error->message : "the link could not be opened";
    if (error != nullptr) g_error_free(error);
    return text;
  }
  return std::nullopt;
}

// --- Impl: the bridge ------------------------------------------------------------------------

void WebShell::Impl::on_message(JSCValue* message, WebKitScriptMessageReply* raw_reply) {
  // The message's value is read here and never kept: it belongs to a context of the engine's.
  auto reply = std::make_shared<PendingReply>(raw_reply, options.measure);
  const char* current = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  if (current == nullptr || !is_page_url(current) || !jsc_value_is_object(message)) {
    reply->send(kivo_core::TextError::of("The command channel is open only to the program's own page."));
    return;
  }
  const std::string type = property_text(message, "type");
  if (type == "painted") {
    if (!painted_at) painted_at = std::chrono::steady_clock::now();
    reveal();
    reply->send(Answer(std::string("null")));
    return;
  }
  const std::string name = property_text(message, "name");
  std::string args = property_text(message, "args");
  if (type == "invoke") {
    auto run = [reply, name, args = std::move(args)](Dispatcher& to) mutable {
      const bool handled = to.dispatch(name, std::move(args), [reply](Answer answer) {
        answer_on_gui_thread(reply, std::move(answer));
      });
      if (!handled) reply->send(kivo_core::TextError::of(command_not_found(name)));
    };
    if (dispatcher == nullptr) {
      early_commands.emplace_back(std::move(run));
    } else {
      run(*dispatcher);
    }
    return;
  }
  if (type == "op") {
    if (!is_permitted_operation(name)) {
      reply->send(kivo_core::TextError::of(operation_refused(name)));
      return;
    }
    auto parsed = json::parse(args.empty() ? "{}" : args);
    const json::Value arguments = parsed ? std::move(*parsed) : json::Value{};
    operate(name, arguments, [reply](Answer answer) { answer_on_gui_thread(reply, std::move(answer)); });
    return;
  }
  reply->send(kivo_core::TextError::of("The request could not be read."));
}

void WebShell::Impl::operate(const std::string& name, const json::Value& args, const Responder& respond) {
  auto ok = [&respond](std::string json_text = "null") { respond(Answer(std::move(json_text))); };
  auto fail = [&respond](std::string text) { respond(kivo_core::TextError::of(std::move(text))); };
  auto later = [this](void (*step)(Impl&)) {
    // Window changes that would end the page run after its answer went out.
    struct Step {
      Impl* self;
      void (*step)(Impl&);
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          auto* s = static_cast<Step*>(data);
          s->step(*s->self);
          return G_SOURCE_REMOVE;
        },
        new Step{this, step}, +[](gpointer data) { delete static_cast<Step*>(data); });
  };

  if (name.rfind("window.", 0) == 0 && window == nullptr) return fail("window " + config.window.label + " not found");
  if (name == "window.close") {
    later(+[](Impl& s) {
      if (s.window != nullptr) gtk_window_close(s.window);
    });
    return ok();
  }
  if (name == "window.destroy") {
    later(+[](Impl& s) {
      if (s.window != nullptr) gtk_widget_destroy(GTK_WIDGET(s.window));
    });
    return ok();
  }
  if (name == "window.hide") {
    gtk_widget_hide(GTK_WIDGET(window));
    return ok();
  }
  if (name == "window.minimize") {
    gtk_window_iconify(window);
    return ok();
  }
  if (name == "window.is_fullscreen") return ok((window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0 ? "true" : "false");
  if (name == "window.set_fullscreen") {
    const json::Value* value = argument(args, "fullscreen");
    if (value == nullptr || value->kind != json::Value::Kind::boolean) return fail("Choose fullscreen on or off.");
    if (value->boolean) {
      gtk_window_fullscreen(window);
    } else {
      gtk_window_unfullscreen(window);
    }
    return ok();
  }
  if (name == "window.set_theme") {
    const std::string word = text_argument(args, "theme");
    if (!word.empty() && word != "dark" && word != "light") return fail("Choose the theme dark or light.");
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", word == "dark" ? TRUE : FALSE,
                 nullptr);
    set_theme(theme_from_word(word).value_or(desktop_theme()));
    return ok();
  }
  if (name == "window.start_dragging") {
    if (!last_press.valid || !button_held(window, last_press.button))
      return fail("The window can be dragged only while a button is pressed.");
    gtk_window_begin_move_drag(window, static_cast<gint>(last_press.button), static_cast<gint>(last_press.x_root),
                               static_cast<gint>(last_press.y_root), last_press.time);
    return ok();
  }
  if (name == "window.toggle_maximize") {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
    return ok();
  }
  if (name == "event.listen") {
    const std::string event = text_argument(args, "event");
    if (event.empty()) return fail("Choose an event to listen to.");
    const std::uint64_t id = ++last_listener;
    listeners[event].insert(id);
    std::string out;
    json::write_uint(out, id);
    return ok(out);
  }
  if (name == "event.unlisten") {
    const json::Value* id = argument(args, "id");
    const auto found = listeners.find(text_argument(args, "event"));
    if (found != listeners.end() && id != nullptr && id->kind == json::Value::Kind::integer && id->integer >= 0) {
      found->second.erase(static_cast<std::uint64_t>(id->integer));
    }
    return ok();
  }
  if (name == "notification.is_permission_granted") return ok("true");
  if (name == "notification.request_permission") return ok("\"granted\"");
  if (name == "notification.notify") {
    const std::string title = text_argument(args, "title");
    const std::string sound = text_argument(args, "sound");
    show_notification(title, text_argument(args, "body"), sound.empty() ? std::nullopt : std::optional<std::string>(sound),
                      [respond](kivo_core::Result<void, kivo_core::TextError> shown) {
                        if (!shown) return respond(shown.error());
                        respond(Answer(std::string("null")));
                      });
    return;
  }
  if (name == "opener.open_url") {
    if (auto error = open_link(text_argument(args, "url"))) return fail(*error);
    return ok();
  }
  if (name.rfind("autostart.", 0) == 0) {
    const Autostart autostart(config.product_name, options.executable.empty() ? own_executable() : options.executable);
    if (name == "autostart.is_enabled") return ok(autostart.is_enabled() ? "true" : "false");
    auto changed = name == "autostart.enable" ? autostart.enable() : autostart.disable();
    if (!changed) return fail(changed.error().text);
    return ok();
  }
  if (name.rfind("updater.", 0) == 0) {
    if (!options.updater) return fail("Updates are not supported for this installation.");
    // The feed and the download may take long: they run on a thread of their own.
    std::shared_ptr<update::UpdateService> updater = options.updater;
    const bool check = name == "updater.check";
    std::thread([updater, check, respond]() {
      if (check) {
        auto found = updater->check();
        if (!found) return respond(found.error());
        return respond(Answer(std::move(*found)));
      }
      auto installed = updater->download_and_install();
      if (!installed) return respond(installed.error());
      respond(Answer(std::string("null")));
    }).detach();
    return;
  }
  if (name == "process.restart") {
    restart = true;
    owner->exit(0);
    return ok();
  }
  fail(operation_refused(name));
}

std::string WebShell::Impl::own_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

}  // namespace kivo_desktop::window
