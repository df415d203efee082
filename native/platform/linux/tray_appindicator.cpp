// The menu-bar icon on Linux: a StatusNotifierItem through
// libayatana-appindicator, with its menu exported over D-Bus (dbusmenu).
//
// The icon is a symbolic icon looked up by name, so trays draw it in the
// colour of their bar. Installed, it lives in the system icon theme; run from
// the build tree, the copy in icons/ beside the binary is used.
//
// With no tray on the bus the library falls back to an XEmbed icon
// (GtkStatusIcon), which only an X11 display can hold: on any other display
// (Wayland) the indicator makes no fallback icon and waits for a tray.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <filesystem>
#include <system_error>

#include "base/guarded.h"
#include "platform/linux/icon_themes.h"
#include "platform/tray.h"

namespace vl::platform {
namespace {

namespace fs = std::filesystem;

// The icon-theme directory holding `icon_name`, for trays that look beyond the
// system theme.
std::string icon_theme_dir(const std::string& icon_name) {
  std::error_code ec;
  fs::path icon = fs::path("hicolor") / "scalable" / "status" / (icon_name + ".svg");
  for (const fs::path& themes : own_icon_theme_dirs()) {
    if (fs::exists(themes / icon, ec)) return themes.string();
  }
  return {};
}

// An AppIndicator whose XEmbed fallback is made only on an X11 display.
struct VlIndicator {
  AppIndicator parent;
};
struct VlIndicatorClass {
  AppIndicatorClass parent;
};

bool display_embeds_icons() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display);
#else
  return false;
#endif
}

GType vl_indicator_get_type() {
  static const GType type = g_type_register_static_simple(
      APP_INDICATOR_TYPE, "VlIndicator", sizeof(VlIndicatorClass),
      [](gpointer klass, gpointer) {
        auto* indicator = static_cast<AppIndicatorClass*>(klass);
        auto* parent = static_cast<AppIndicatorClass*>(g_type_class_peek_parent(klass));
        static GtkStatusIcon* (*parent_fallback)(AppIndicator*) = parent->fallback;
        static void (*parent_unfallback)(AppIndicator*, GtkStatusIcon*) = parent->unfallback;
        indicator->fallback = [](AppIndicator* self) -> GtkStatusIcon* {
          return display_embeds_icons() && parent_fallback ? parent_fallback(self) : nullptr;
        };
        indicator->unfallback = [](AppIndicator* self, GtkStatusIcon* icon) {
          if (icon && parent_unfallback) parent_unfallback(self, icon);
        };
      },
      sizeof(VlIndicator), nullptr, GTypeFlags(0));
  return type;
}

class AppIndicatorTray final : public TrayIcon {
 public:
  explicit AppIndicatorTray(TrayIconOptions options) : options_(std::move(options)) {}
  ~AppIndicatorTray() override {
    if (indicator_) {
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator_);
    }
    if (menu_) {
      gtk_widget_destroy(menu_);
      g_object_unref(menu_);
    }
  }

  void set_status_line(const std::string& text) override {
    // The line exists only while it has a text: the tray lists even hidden items.
    if (text.empty()) {
      if (status_line_) gtk_widget_destroy(status_line_);
      status_line_ = nullptr;
      return;
    }
    if (!status_line_) {
      status_line_ = gtk_menu_item_new_with_label("");
      gtk_widget_set_sensitive(status_line_, FALSE);
      gtk_menu_shell_prepend(GTK_MENU_SHELL(menu_), status_line_);
      gtk_widget_show(status_line_);
    }
    gtk_menu_item_set_label(GTK_MENU_ITEM(status_line_), text.c_str());
  }

  Result<void> build() {
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    for (const auto& item : options_.items) {
      GtkWidget* w = gtk_menu_item_new_with_label(item.text.c_str());
      if (!w) return fail("cannot create the menu item " + item.id);
      g_object_set_data_full(G_OBJECT(w), "vl-item-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(w, "activate", G_CALLBACK(on_activate), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
    }
    // Items are exported to the tray as they are shown here: hidden ones would
    // be invisible in the tray too.
    gtk_widget_show_all(menu_);

    // As app_indicator_new makes it, of the type above.
    indicator_ = APP_INDICATOR(g_object_new(vl_indicator_get_type(), "id", options_.id.c_str(), "category",
                                            "ApplicationStatus", "icon-name", options_.icon_name.c_str(), nullptr));
    if (!indicator_) return fail("cannot create the menu-bar icon");
    if (auto dir = icon_theme_dir(options_.icon_name); !dir.empty())
      app_indicator_set_icon_theme_path(indicator_, dir.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

 private:
  static void on_activate(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<AppIndicatorTray*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vl-item-id"));
    if (id && self->options_.on_menu_event) guarded("menu choice", [&] { self->options_.on_menu_event(id); });
  }

  TrayIconOptions options_;
  GtkWidget* menu_ = nullptr;
  GtkWidget* status_line_ = nullptr;  // in menu_ while there is a status line
  AppIndicator* indicator_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<TrayIcon>> create_tray_icon(TrayIconOptions options) {
  auto tray = std::make_unique<AppIndicatorTray>(std::move(options));
  if (auto r = tray->build(); !r) return r.error();
  return std::unique_ptr<TrayIcon>(std::move(tray));
}

}  // namespace vl::platform
