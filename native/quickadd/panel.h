// The quick-add panel: the `quickadd` window turned into a floating panel at
// start-up, and `show_quick_add`, which brings it up and tells its page.
//
//   PanelFacility& panels = panel_facility();
//   panels.convert_quick_add(app);       // once, in the start-up hook
//   panels.show_quick_add(app, time);    // shortcut and menu
//
// The facility keeps the registry of converted windows (label -> panel, one
// mutex). The native side only ever shows the panel; hiding is the page's.
// Everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/panel.h"

namespace vl {

class App;

inline constexpr const char* kQuickAddLabel = "quickadd";

// The quick-add panel as the platform backends apply it.
platform::PanelDescription quick_add_panel_description();

class PanelFacility {
 public:
  using Converter =
      std::function<Result<std::shared_ptr<platform::Panel>>(platform::AppWindow&, const platform::PanelDescription&)>;
  using Prepare = std::function<Result<void>()>;
  using Log = std::function<void(std::string_view)>;

  explicit PanelFacility(Converter convert = platform::to_panel, Log log = nullptr,
                         Prepare prepare = platform::prepare_panels);

  // Turns the `quickadd` window, if there is one, into the panel and starts
  // logging its key-window changes. A failed conversion is logged; the
  // window then stays an ordinary hidden window. An error is returned only
  // when the platform lacks what every panel needs (fatal at start-up).
  [[nodiscard]] Result<void> convert_quick_add(App& app);

  // Brings the panel up (or, unconverted, the plain window) and emits
  // `quickadd:show` with payload null. `event_time` is the window-system time
  // of the triggering key press, 0 when unknown.
  void show_quick_add(App& app, std::uint32_t event_time = 0);

  // The panel's key-window changes, by their delegate names
  // ("window_did_become_key", "window_did_resign_key"): logged, nothing else.
  void on_delegate_event(std::string_view name);

  [[nodiscard]] std::shared_ptr<platform::Panel> find(std::string_view label) const;

 private:
  void log(std::string_view message) const;

  Converter convert_;
  Log log_;
  Prepare prepare_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<platform::Panel>, std::less<>> panels_;
};

// The application's panel facility (created by register_panel_facility).
PanelFacility& panel_facility();

// show_quick_add with the time of the key press that asked for it.
void show_quick_add(App& app, std::uint32_t event_time);

}  // namespace vl
