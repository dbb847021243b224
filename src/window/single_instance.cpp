#include "window/single_instance.hpp"

#include <gtk/gtk.h>

#include <thread>
#include <utility>

namespace kivo_desktop::window {

namespace {

constexpr auto retry_step = std::chrono::milliseconds(100);

}  // namespace

// The toolkit's application of this profile, registered on the session bus: the primary one
// when no other process has the profile's name, else a stand-in for the process that has it. It
// is registered once and lives as long as the process: the toolkit takes an application off the
// bus by itself only at the end of its own main loop, which the program does not run.
struct SingleInstance::Presence {
  GApplication* app = nullptr;
  std::string id;
  std::function<void()> bring_forward;
  bool asked = false;  // asked before anyone listened

  // Registers under `id`; null when the toolkit cannot register at all.
  static std::unique_ptr<Presence> join(const std::string& id) {
    GtkApplication* made = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    if (made == nullptr) return nullptr;
    auto presence = std::make_unique<Presence>();
    presence->app = G_APPLICATION(made);
    presence->id = id;
    g_signal_connect(made, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                       auto* self = static_cast<Presence*>(data);
                       if (self->bring_forward) {
                         self->bring_forward();
                       } else {
                         self->asked = true;
                       }
                     }),
                     presence.get());
    GError* error = nullptr;
    if (!g_application_register(presence->app, nullptr, &error)) {
      g_clear_error(&error);
      presence->left = true;
      presence->quiet();
      return nullptr;
    }
    return presence;
  }

  ~Presence() { leave(); }

  // Another process has the name: this one speaks to it.
  [[nodiscard]] bool remote() const { return g_application_get_is_remote(app) != FALSE; }

  // Asks the process that has the name to show its window; the request is on its way when this
  // returns.
  void ask_holder() {
    g_application_activate(app);
    if (GDBusConnection* bus = g_application_get_dbus_connection(app)) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    quiet();
  }

  // Gives the name back to the bus and waits for its answer: a start from then on finds no one
  // and waits for the profile. Once only.
  void leave() {
    if (left) return;
    left = true;
    quiet();
    GDBusConnection* bus = g_application_get_dbus_connection(app);
    if (bus == nullptr || remote()) return;
    GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", id.c_str()),
                                                   nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (answer != nullptr) g_variant_unref(answer);
  }

 private:
  bool left = false;

  // Nothing reaches this object any more: the application outlives it.
  void quiet() { g_signal_handlers_disconnect_by_data(app, this); }
};

std::string instance_id(std::string_view identifier, const std::filesystem::path& data_folder) {
  std::error_code ignored;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(data_folder, ignored);
  const std::string path = (resolved.empty() ? data_folder : resolved).string();
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, path.c_str(), static_cast<gssize>(path.size()));
  std::string id = std::string(identifier) + ".profile_" + std::string(digest, 16);
  g_free(digest);
  return id;
}

SingleInstance SingleInstance::claim(std::string_view identifier, const std::filesystem::path& data_folder,
                                     std::chrono::milliseconds patience) {
  // The profile's name first. A kivo that has it runs the profile, or is about to: it is asked to
  // show its window, and this start ends without looking at the profile.
  auto presence = Presence::join(instance_id(identifier, data_folder));
  if (presence && presence->remote()) {
    presence->ask_holder();
    return SingleInstance(Verdict::brought_forward, std::nullopt, nullptr);
  }
  // Then the hold, which alone decides. Held by a kivo that cannot be reached on this bus (there
  // is no bus, it runs in another login, or it is quitting and will let go in a moment), the
  // profile is waited for; later starts meanwhile ask this one, which shows its window if it runs.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    ProfileHold hold = ProfileHold::take(data_folder);
    if (hold.outcome() != ProfileHold::Outcome::held) {
      return SingleInstance(Verdict::run, std::move(hold), std::move(presence));
    }
    if (std::chrono::steady_clock::now() >= deadline) return SingleInstance(Verdict::unreachable, std::nullopt, nullptr);
    std::this_thread::sleep_for(retry_step);
  }
}

SingleInstance::SingleInstance(Verdict verdict, std::optional<ProfileHold> hold, std::unique_ptr<Presence> presence)
    : verdict_(verdict), hold_(std::move(hold)), presence_(std::move(presence)) {}

SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&&) noexcept = default;
SingleInstance::~SingleInstance() = default;

void SingleInstance::on_bring_forward(std::function<void()> call) {
  if (!presence_) return;
  presence_->bring_forward = std::move(call);
  if (std::exchange(presence_->asked, false) && presence_->bring_forward) presence_->bring_forward();
}

void SingleInstance::leave() {
  if (presence_) presence_->leave();
}

}  // namespace kivo_desktop::window
