// Launch at login on macOS: a per-user launch agent,
// ~/Library/LaunchAgents/<name>.plist, that runs the program at login.
#include <cstdlib>

#include "platform/autostart.h"
#include "platform/login_entries.h"

namespace vl::platform {

LoginEntry login_entry(const LaunchSettings& settings) {
  const char* home = std::getenv("HOME");
  return {launch_agent_path(home && *home ? home : "/", settings.name), launch_agent_plist(settings)};
}

}  // namespace vl::platform
