/*
 * Serves a small status-notifier watcher over D-Bus from a private thread with its own GLib main
 * context. The constructor starts that thread and blocks until start-up has succeeded or failed.
 * From then on, incoming calls and property reads are dispatched on the thread, while the test's
 * thread reads the outcome and the recorded items. A mutex guards the item list, which both
 * threads touch. The destructor ends the loop and joins the thread, which releases its bus
 * resources itself.
 */
#include "tray_watcher.hpp"

#include <string_view>

namespace kivo_window_testing {

namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";

// GDBus checks incoming calls against this description before the handlers run, so they see only
// the methods, argument types and properties declared here.
constexpr const char* watcher_xml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)";

// Copies the message and frees the error, leaving the caller's pointer stale. In `serve` each
// failure skips the steps that would use that pointer again.
std::string taken(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

// The predicate covers a thread that finishes starting before this wait begins.
FakeTrayWatcher::FakeTrayWatcher(std::string address, bool with_host) : with_host_(with_host) {
  context_ = g_main_context_new();
  thread_ = std::thread([this, address = std::move(address)] { serve(address); });
  std::unique_lock lock(mutex_);
  started_.wait(lock, [this] { return started_flag_; });
}

// The flag is set before the wakeup, so the loop sees it when its blocking iteration returns. A
// wakeup sent before the loop blocks is remembered by the context. The context is released only
// after the join, as the thread uses it until its end.
FakeTrayWatcher::~FakeTrayWatcher() {
  stopping_ = true;
  g_main_context_wakeup(context_);
  thread_.join();
  g_main_context_unref(context_);
}

std::vector<std::string> FakeTrayWatcher::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

GVariant* FakeTrayWatcher::property(const char* name) const {
  const std::string_view which = name;
  if (which == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(with_host_ ? TRUE : FALSE);
  if (which == "ProtocolVersion") return g_variant_new_int32(0);
  // The remaining declared property is the item list. Naming the type "as" up front lets an empty
  // list be built too.
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& item : items()) g_variant_builder_add(&list, "s", item.c_str());
  return g_variant_builder_end(&list);
}

void FakeTrayWatcher::call(GDBusMethodInvocation* invocation, const char* method, GVariant* parameters) {
  const char* service = nullptr;
  // "&s" borrows the string from `parameters`, so it is not freed here.
  g_variant_get(parameters, "(&s)", &service);
  // For example, "/Item" sent by ":1.7" is recorded as ":1.7/Item", while "org.example.Item" is
  // kept as it is.
  if (std::string_view(method) == "RegisterStatusNotifierItem") {
    // An item names itself by its bus name, or by its object path on the caller's connection.
    std::string item = service[0] == '/' ? std::string(g_dbus_method_invocation_get_sender(invocation)) + service : service;
    {
      std::lock_guard lock(mutex_);
      items_.push_back(item);
    }
    g_dbus_connection_emit_signal(connection_, nullptr, watcher_path, watcher_name, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", item.c_str()), nullptr);
  }
  // Both methods get an empty reply. This hands the invocation back to GDBus, so it must come last
  // and happen once. Registering a host changes nothing: the answer about hosts stays what the
  // constructor was given.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void FakeTrayWatcher::serve(const std::string& address) {
  // GDBus delivers an object's calls to the context that is the thread's default at registration,
  // so this must precede the export below.
  g_main_context_push_thread_default(context_);
  GError* error = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint registration = 0;
  connection_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection_ == nullptr) failure_ = "no connection to the bus: " + taken(error);
  if (connection_ != nullptr) {
    node = g_dbus_node_info_new_for_xml(watcher_xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer self) {
          static_cast<FakeTrayWatcher*>(self)->call(invocation, method, parameters);
        },
        +[](GDBusConnection*, const char*, const char*, const char*, const char* name, GError**, gpointer self) {
          return static_cast<FakeTrayWatcher*>(self)->property(name);
        },
        nullptr,
        {}};
    // The object is exported before the name is requested, so a client that sees the name can
    // already reach it.
    registration = g_dbus_connection_register_object(connection_, watcher_path, node->interfaces[0], &vtable, this,
                                                     nullptr, &error);
    if (registration == 0) failure_ = "the watcher could not be exported: " + taken(error);
  }
  if (registration != 0) {
    // Do not queue: the name is owned now, or the watcher does not serve.
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", watcher_name, 4u), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply == nullptr) {
      failure_ = "the name could not be asked for: " + taken(error);
    } else {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      g_variant_unref(reply);
      // Any other result, such as 3 when another connection owns the name, skips the loop and goes
      // straight to the clean-up.
      serving_ = result == 1;  // the primary owner
      if (!serving_) failure_ = "the name is taken";
    }
  }
  {
    // Reached on failure as well, or the constructor would wait forever. `serving_` and `failure_`
    // are not written after this point, so their getters need no lock.
    std::lock_guard lock(mutex_);
    started_flag_ = true;
  }
  started_.notify_all();

  while (serving_ && !stopping_) g_main_context_iteration(context_, TRUE);

  if (serving_) {
    // Given up with an answer: once it comes, the bus no longer names this watcher.
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ReleaseName",
                                                  g_variant_new("(s)", watcher_name), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
  }
  if (registration != 0) g_dbus_connection_unregister_object(connection_, registration);
  if (node != nullptr) g_dbus_node_info_unref(node);
  if (connection_ != nullptr) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  g_main_context_pop_thread_default(context_);
}

}  // namespace kivo_window_testing
