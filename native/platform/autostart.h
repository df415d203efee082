// Where this system keeps the per-user entry that starts the application at
// login, and what that entry holds. The entry is one file: it exists exactly
// while launch at login is on.
//   Linux: $XDG_CONFIG_HOME/autostart/<identifier>.desktop (XDG autostart)
//   macOS: ~/Library/LaunchAgents/<name>.plist (launch agent)
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vl::platform {

struct LaunchSettings {
  std::string name;               // the product name, "Velbrook Companion"
  std::string identifier;         // the application identifier
  std::filesystem::path program;  // absolute, symbolic links resolved
  std::vector<std::string> args;  // extra arguments: none in this application
};

struct LoginEntry {
  std::filesystem::path path;
  std::string text;
};

LoginEntry login_entry(const LaunchSettings& settings);

}  // namespace vl::platform
