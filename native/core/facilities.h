// Registration of the shell's facilities and the start-up steps that live in
// other modules. Each module implements its own functions here; app/startup.cpp
// calls them in the fixed start-up order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vl {

class App;

// Facilities, in registration order.
Result<void> register_autostart_facility(App& app);  // login/autostart.cpp
Result<void> register_shell_facility(App& app);      // facilities/core_facilities.cpp (opener, app info, events, windows)
Result<void> register_store_facility(App& app);      // facilities/store_facility.cpp
Result<void> register_credentials_facility(App& app);  // facilities/credentials.cpp
Result<void> register_panel_facility(App& app);      // quickadd/panel.cpp
Result<void> register_updater_facility(App& app);    // update/updater_facility.cpp
Result<void> register_process_facility(App& app);    // update/process.cpp
Result<void> register_http_facility(App& app);       // facilities/http.cpp
Result<void> register_kept_files_facility(App& app);  // facilities/kept_files.cpp

// Start-up hook steps.
void notifications_setup(App& app);                           // notif/relay.cpp
Result<void> create_tray_icon(App& app);                      // app/tray.cpp (menu + icon)
void handle_menu_event(App& app, std::string_view id);        // app/tray.cpp: the menu's items by identifier
Result<void> register_global_shortcut_facility(App& app);     // quickadd/shortcut.cpp
void register_saved_quick_add_shortcut(App& app);             // quickadd/shortcut.cpp
Result<void> convert_quick_add_panel(App& app);               // quickadd/panel.cpp

// The application's own commands.
void send_notification(App& app, const std::string& title, const std::string& body, const std::string& url);  // notif
Result<void> set_quick_add_shortcut(App& app, const std::string& accelerator);  // quickadd/shortcut.cpp
[[nodiscard]] bool quick_add_shortcuts_available();  // quickadd/shortcut.cpp: can this desktop register one
[[nodiscard]] std::string quick_add_shortcut_trigger();  // quickadd/shortcut.cpp: the desktop's words for it
// quickadd/shortcut.cpp: the accelerator registered now (the saved one, or the
// default when the saved one was refused), none when no shortcut is.
[[nodiscard]] std::optional<std::string> quick_add_shortcut_in_effect();
void show_quick_add(App& app);                                                   // quickadd/panel.cpp
void set_tasks_waiting(App& app, std::uint64_t count);                           // app/tray.cpp

}  // namespace vl
