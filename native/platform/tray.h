// The menu-bar icon (status notifier item on Linux) and its menu.
//
//   auto icon = platform::create_tray_icon({.id = "dev.velbrook.companion", .icon_name = "velbrook-tray-symbolic",
//                                           .items = {{"quit", "Quit Velbrook"}},
//                                           .on_menu_event = [](const std::string& id) { ... }});
//
// The icon stays while the returned object lives. A click on the icon only
// opens the menu; choosing an item calls on_menu_event with its identifier on
// the main thread. Where no tray host runs yet, the icon appears as soon as one
// starts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace vl::platform {

struct TrayMenuItem {
  std::string id;
  std::string text;
};

struct TrayIconOptions {
  std::string id;                   // stable name of the icon for the desktop
  std::string icon_name;            // a monochrome "-symbolic" icon that the tray recolours to suit the bar
  std::vector<TrayMenuItem> items;  // plain, enabled items in this order
  std::function<void(const std::string& item_id)> on_menu_event;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;  // removes the icon
  // A line of information above the items, not clickable; an empty text removes it.
  virtual void set_status_line(const std::string& text) = 0;
};

[[nodiscard]] Result<std::unique_ptr<TrayIcon>> create_tray_icon(TrayIconOptions options);

}  // namespace vl::platform
