// Placeholder until the panel lands: the quick-add window is shown as an ordinary window.
#include "platform/webview.h"
#include "shell/app.h"
#include "shell/facilities.h"

namespace vl {

Result<void> register_panel_facility(App&) { return {}; }
void convert_quick_add_panel(App&) {}
void show_quick_add(App& app) {
  if (auto* w = app.shell().window("quickadd")) {
    w->show();
    w->focus();
    app.emit("quickadd:show", nullptr);
  }
}

}  // namespace vl
