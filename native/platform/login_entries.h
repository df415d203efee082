// The login entry texts of both systems, as plain functions: the platform
// backends build their entry with them, and any machine can check both texts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/autostart.h"

namespace vl {

// The macOS launch agent, byte for byte (no final line feed). The name and
// the arguments are escaped for XML.
std::string launch_agent_plist(const platform::LaunchSettings& settings);
// ~/Library/LaunchAgents/<name>.plist
std::filesystem::path launch_agent_path(const std::filesystem::path& home, std::string_view name);

// The XDG autostart desktop entry: Type=Application, Name=, Exec= the program
// and its arguments.
std::string xdg_autostart_entry(const platform::LaunchSettings& settings);
// One argument of a desktop entry's Exec key: quoted when it holds a reserved
// character, "%" doubled, then escaped as a desktop entry string value.
std::string desktop_exec_argument(std::string_view argument);

}  // namespace vl
