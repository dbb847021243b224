/*
 * Loads an application-indicator library at run time and uses it to keep at most one tray icon
 * with a menu. The first build finds a usable library, and later builds reuse it. Each new icon
 * then gets a picture, a menu and the active status, in that order, and is stored only once
 * complete. A chosen menu item travels from the GTK signal through the stored icon to the caller's
 * callback. Whether a desktop shows the icon is a separate question, put to desktop_tray.
 */
#include "window/tray_indicator.hpp"

#include "window/tray_presence.hpp"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <filesystem>

namespace kivo_desktop::window {

using kivo_core::TextError;

namespace {

// The few entry points used, with the library's own enumeration values.
using IndicatorNew = GObject* (*)(const char* id, const char* icon_name, int category);
using IndicatorSetStatus = void (*)(GObject*, int status);
using IndicatorSetMenu = void (*)(GObject*, GtkMenu*);
using IndicatorSetTitle = void (*)(GObject*, const char*);
constexpr int category_application_status = 0;
constexpr int status_active = 1;

}  // namespace

// Filled completely before it is stored in library_, so a stored library has at least create,
// set_status and set_menu. Only set_title may be null.
struct IndicatorTray::Library {
  void* handle = nullptr;
  IndicatorNew create = nullptr;
  IndicatorSetStatus set_status = nullptr;
  IndicatorSetMenu set_menu = nullptr;
  IndicatorSetTitle set_title = nullptr;
  // The library registers GObject types that cannot be unregistered: it stays loaded.
};

// Owns one reference to the indicator and one to the menu. The menu's signal handlers hold a raw
// pointer to this object, so it must stay at one address while the menu can send signals.
struct IndicatorTray::Icon {
  std::string id;
  GObject* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::function<void(std::string)> on_item;
  ~Icon() {
    if (indicator != nullptr) g_object_unref(indicator);
    if (menu != nullptr) {
      // Destroying makes GTK drop its own ties to the menu and its entries; the unref then gives
      // back the reference taken in build.
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
  }
};

IndicatorTray::IndicatorTray(std::vector<std::string> libraries) : libraries_(std::move(libraries)) {}
IndicatorTray::~IndicatorTray() = default;

namespace {

// Writes the window icon for the indicator; answers the file's full path, which the indicator
// takes as the icon's name, or nothing when it cannot be written. (A theme folder set on the
// indicator instead makes its fallback icon, used when no tray host answers, read past the end
// of the icon theme's search path and crash.)
std::string write_icon_file(const IconPixels& pixels) {
  const std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / "kivo-tray";
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return {};
  // Only the owner may enter the folder. A failure here is not checked, and the write is still
  // tried.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, error);
  // The pixbuf borrows the pixels without copying them, so they must live until the save is done.
  // Rows are tightly packed, at four bytes (RGBA) per pixel.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon_side, icon_side,
                                               icon_side * 4, nullptr, nullptr);
  const std::string file = (dir / "kivo-tray.png").string();
  const gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  if (!saved) return {};
  return file;
}

}  // namespace

kivo_core::Result<void, TextError> IndicatorTray::build(const TrayIconSpec& spec, const IconPixels* pixels,
                                                        std::function<void(std::string)> on_item) {
  // A failed search leaves library_ empty, so the next build tries the whole list again.
  if (!library_) {
    std::string tried;
    for (const auto& name : libraries_) {
      void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        if (!tried.empty()) tried += ", ";
        tried += name;
        continue;
      }
      auto library = std::make_unique<Library>();
      library->handle = handle;
      library->create = reinterpret_cast<IndicatorNew>(dlsym(handle, "app_indicator_new"));
      library->set_status = reinterpret_cast<IndicatorSetStatus>(dlsym(handle, "app_indicator_set_status"));
      library->set_menu = reinterpret_cast<IndicatorSetMenu>(dlsym(handle, "app_indicator_set_menu"));
      library->set_title = reinterpret_cast<IndicatorSetTitle>(dlsym(handle, "app_indicator_set_title"));
      // A library that loads but lacks a required function is passed over for the next name. If
      // a.so fails to load and b.so lacks set_menu, the error lists "a.so, b.so (incomplete)".
      if (library->create == nullptr || library->set_status == nullptr || library->set_menu == nullptr) {
        if (!tried.empty()) tried += ", ";
        tried += name + " (incomplete)";
        continue;
      }
      library_ = std::move(library);
      break;
    }
    if (!library_) return TextError::of("no tray library could be loaded (tried " + tried + ")");
  }
  // An existing icon counts as success and stays as it is, even when spec has another id or other
  // items. Call remove first to change it.
  if (icon_) return {};

  auto icon = std::make_unique<Icon>();
  icon->id = spec.id;
  icon->on_item = std::move(on_item);
  // A failed write does not stop the build.
  const std::string icon_name = spec.with_icon && pixels != nullptr ? write_icon_file(*pixels) : "";
  icon->indicator = library_->create("kivo", icon_name.c_str(), category_application_status);
  if (icon->indicator == nullptr) return TextError::of("the tray icon could not be created");
  if (library_->set_title != nullptr) library_->set_title(icon->indicator, spec.tooltip.c_str());

  icon->menu = gtk_menu_new();
  // A new menu has a floating reference; sinking it makes this icon an owner, as its destructor
  // expects.
  g_object_ref_sink(icon->menu);
  for (const auto& item : spec.items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
    gtk_widget_set_sensitive(entry, item.enabled);
    // The entry gets its own copy of the id, freed along with it, so spec need not outlive this
    // call.
    g_object_set_data_full(G_OBJECT(entry), "kivo-item-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* menu_item, gpointer data) {
                       auto* self = static_cast<Icon*>(data);
                       const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(menu_item), "kivo-item-id"));
                       if (self->on_item && id != nullptr) self->on_item(id);
                     }),
                     icon.get());
    // The signal data stays valid after the move into icon_, because moving a unique_ptr leaves
    // the Icon where it is.
    gtk_menu_shell_append(GTK_MENU_SHELL(icon->menu), entry);
  }
  gtk_widget_show_all(icon->menu);
  library_->set_menu(icon->indicator, GTK_MENU(icon->menu));
  library_->set_status(icon->indicator, status_active);
  icon_ = std::move(icon);
  return {};
}

bool IndicatorTray::has(std::string_view id) const { return icon_ && icon_->id == id; }

kivo_core::Result<void, TextError> IndicatorTray::shown(std::string_view id) const {
  // A known id is required first, so a tray on the desktop alone does not count as showing this
  // icon.
  if (!has(id)) return TextError::of("the tray icon was not built");
  // The connection the indicator itself uses: the process's one session-bus connection.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  auto tray = desktop_tray(bus, gdk_display_get_default());
  if (bus != nullptr) g_object_unref(bus);
  return tray;
}

void IndicatorTray::remove(std::string_view id) {
  // An unknown id changes nothing. The library stays, so a later build skips the search.
  if (has(id)) icon_.reset();
}

}  // namespace kivo_desktop::window
