// Placeholder until the global shortcut lands.
#include "shell/app.h"
#include "shell/facilities.h"

namespace vl {

Result<void> register_global_shortcut_facility(App&) { return {}; }
void register_saved_quick_add_shortcut(App&) {}
Result<void> set_quick_add_shortcut(App&, const std::string&) {
  return fail("the global shortcut is not available in this build");
}

}  // namespace vl
