// Placeholder until the menu-bar icon lands.
#include "shell/app.h"
#include "shell/facilities.h"

namespace vl {

Result<void> create_tray_icon(App&) { return {}; }

}  // namespace vl
