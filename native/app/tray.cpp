// The menu-bar icon and its menu: "Quick add task", "Settings", "Quit Velbrook",
// under the line "Tasks waiting: N" while tasks wait to be sent to the service.
#include <string_view>

#include "platform/tray.h"
#include "core/app.h"
#include "core/facilities.h"

namespace vl {
namespace {

constexpr const char* kTrayIconName = "velbrook-tray-symbolic";

// The one icon of the process; it stays until the process ends (the desktop
// drops it when our bus connection closes).
platform::TrayIcon* tray_icon = nullptr;

}  // namespace

// The menu handler: acts on the three items' identifiers, ignores any other.
void handle_menu_event(App& app, std::string_view id) {
  if (id == "quit") {
    app.exit(0);
  } else if (id == "settings") {
    if (auto* main = app.shell().window("main")) {
      main->show();
      main->focus();
    }
  } else if (id == "quick_add") {
    show_quick_add(app);
  }
}

void set_tasks_waiting(App&, std::uint64_t count) {
  if (tray_icon) tray_icon->set_status_line(count == 0 ? "" : "Tasks waiting: " + std::to_string(count));
}

Result<void> create_tray_icon(App& app) {
  if (tray_icon) return {};
  platform::TrayIconOptions options{
      .id = app.config().identifier,
      .icon_name = kTrayIconName,
      .items = {{"quick_add", "Quick add task"}, {"settings", "Settings"}, {"quit", "Quit Velbrook"}},
      .on_menu_event = [&app](const std::string& id) { handle_menu_event(app, id); },
  };
  auto icon = platform::create_tray_icon(std::move(options));
  if (!icon) return icon.error();
  tray_icon = icon->release();
  return {};
}

}  // namespace vl
