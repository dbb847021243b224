/*
 * Serves the notification interface on the bus from a GLib main loop in a thread of its own. The
 * constructor starts that thread and waits until it has tried to connect, register the object and
 * take the name, so running() is settled from then on. Each Notify is recorded under
 * `shown_mutex_`, counted, and answered later by a timer on the same loop. Tests read the record
 * from their own thread, and the destructor stops the loop and joins the thread.
 */
#include "notification_service.hpp"

#include <gio/gio.h>

#include <future>
#include <thread>
#include <utility>

namespace kivo_window_testing {

namespace {

// The order of Notify's arguments fixes the indexes the handler reads: 0, 3 and 4 are strings, 6
// is the a{sv} of hints. Change one and the other must follow.
constexpr const char* interface_xml = R"xml(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>
)xml";

// The string belongs to `child`, so it is copied before that reference is dropped. `index` must
// name an argument of type s.
std::string text_of(GVariant* parameters, gsize index) {
  GVariant* child = g_variant_get_child_value(parameters, index);
  std::string text = g_variant_get_string(child, nullptr);
  g_variant_unref(child);
  return text;
}

}  // namespace

// `context` stands before `loop` because the loop is made on it. The thread sets `owned` before
// the constructor returns and not again, so running() reads it without a lock.
struct NotificationService::Loop {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* bus = nullptr;
  guint object = 0;
  bool owned = false;
  std::thread thread;
};

NotificationService::NotificationService(std::chrono::milliseconds answer_after, const std::string& bus_address,
                                         std::vector<std::string> capabilities)
    : loop_(std::make_unique<Loop>()), answer_after_(answer_after), capabilities_(std::move(capabilities)) {
  std::promise<void> ready;
  // Started in the body, once the members are initialised, because the handlers reach them through
  // `this`. `ready` can be taken by reference since the constructor waits on it below.
  loop_->thread = std::thread([this, &ready, bus_address] {
    Loop& l = *loop_;
    // GDBus delivers an object's calls to the context that was the thread's default at
    // registration, so this must come first or the loop below would not get them.
    g_main_context_push_thread_default(l.context);
    l.bus = bus_address.empty()
                ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)
                : g_dbus_connection_new_for_address_sync(
                      bus_address.c_str(),
                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer self) {
          const std::string name = method;
          if (name == "Notify") {
            auto* service = static_cast<NotificationService*>(self);
            ShownNotification shown{text_of(parameters, 0), text_of(parameters, 3), text_of(parameters, 4), {}};
            GVariant* hints = g_variant_get_child_value(parameters, 6);
            const gchar* sound = nullptr;
            // `sound` points into `hints`, so it is copied before the unref. Without the hint, or
            // with one that is not a string, the field stays empty.
            if (g_variant_lookup(hints, "sound-name", "&s", &sound)) shown.sound = sound;
            g_variant_unref(hints);
            {
              std::lock_guard lock(service->shown_mutex_);
              service->shown_.push_back(std::move(shown));
            }
            // Counted after it is recorded, so whoever sees asked() reach 2 finds at least two
            // entries in shown(). The first id is 1.
            const int id = ++service->asked_;
            g_object_set_data(G_OBJECT(invocation), "id", GINT_TO_POINTER(id));
            // A timer leaves the loop free for other calls where a sleep would block it: at 1500
            // ms, calls that come at 0 and 100 ms are answered at about 1500 and 1600 ms.
            GSource* later = g_timeout_source_new(static_cast<guint>(service->answer_after_.count()));
            g_source_set_callback(
                later,
                +[](gpointer data) -> gboolean {
                  auto* call = static_cast<GDBusMethodInvocation*>(data);
                  const auto shown_id = static_cast<guint32>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(call), "id")));
                  g_dbus_method_invocation_return_value(call, g_variant_new("(u)", shown_id));
                  return G_SOURCE_REMOVE;
                },
                invocation, nullptr);
            g_source_attach(later, service->loop_->context);
            g_source_unref(later);
          } else if (name == "GetCapabilities") {
            auto* service = static_cast<NotificationService*>(self);
            ++service->asked_capabilities_;
            GVariantBuilder names;
            g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
            for (const auto& capability : service->capabilities_) g_variant_builder_add(&names, "s", capability.c_str());
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &names));
          } else if (name == "GetServerInformation") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "kivo", "1", "1.2"));
          } else {
            // CloseNotification gives nothing back, and null stands for an empty result.
            g_dbus_method_invocation_return_value(invocation, nullptr);
          }
        },
        nullptr, nullptr, {}};
    if (l.bus != nullptr && info != nullptr) {
      // Registered before the name is requested, so a client that finds the name also finds the
      // object.
      l.object = g_dbus_connection_register_object(l.bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable,
                                                   this, nullptr, nullptr);
      // 4: do not queue; 1: the name is now this connection's.
      GVariant* reply = g_dbus_connection_call_sync(
          l.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
          nullptr, nullptr);
      if (reply != nullptr) {
        guint32 code = 0;
        g_variant_get(reply, "(u)", &code);
        // A name held by another connection gives a different code, and a failed call gives no
        // reply; either way running() stays false.
        l.owned = code == 1;
        g_variant_unref(reply);
      }
    }
    if (info != nullptr) g_dbus_node_info_unref(info);
    ready.set_value();
    g_main_loop_run(l.loop);
    if (l.bus != nullptr) {
      if (l.object != 0) g_dbus_connection_unregister_object(l.bus, l.object);
      g_object_unref(l.bus);
    }
    g_main_context_pop_thread_default(l.context);
  });
  ready.get_future().wait();
}

NotificationService::~NotificationService() {
  g_main_loop_quit(loop_->loop);
  // The thread uses the loop, the context and the service's members, so it must have ended before
  // any of them is released.
  loop_->thread.join();
  g_main_loop_unref(loop_->loop);
  g_main_context_unref(loop_->context);
}

bool NotificationService::running() const { return loop_->owned; }

ShownNotification NotificationService::last() const {
  std::lock_guard lock(shown_mutex_);
  return shown_.empty() ? ShownNotification{} : shown_.back();
}

std::vector<ShownNotification> NotificationService::shown() const {
  std::lock_guard lock(shown_mutex_);
  return shown_;
}

}  // namespace kivo_window_testing
