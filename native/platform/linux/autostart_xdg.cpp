// Launch at login on Linux: an XDG autostart desktop entry.
#include "base/paths.h"
#include "platform/autostart.h"
#include "platform/login_entries.h"

namespace vl::platform {

LoginEntry login_entry(const LaunchSettings& settings) {
  return {config_home() / "autostart" / (settings.identifier + ".desktop"), xdg_autostart_entry(settings)};
}

}  // namespace vl::platform
