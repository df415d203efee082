// Launch at login: the autostart.* commands and the login entry texts.
//
//   autostart.is_enabled {} -> whether the entry exists
//   autostart.enable {}     -> writes the entry (program path checked first)
//   autostart.disable {}    -> removes the entry; nothing to remove is fine
//
// The entry's place and text come from the platform (platform/autostart.h);
// the texts of both systems are built here, as plain functions.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/autostart.h"
#include "shell/commands.h"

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

class LoginLaunch {
 public:
  LoginLaunch(std::filesystem::path program, platform::LoginEntry entry)
      : program_(std::move(program)), entry_(std::move(entry)) {}

  [[nodiscard]] Result<bool> is_enabled() const;
  // Fails with "app path doesn't exist: P" or "app path is not absolute: P"
  // before writing anything.
  [[nodiscard]] Result<void> enable() const;
  [[nodiscard]] Result<void> disable() const;

  const platform::LoginEntry& entry() const { return entry_; }

 private:
  std::filesystem::path program_;
  platform::LoginEntry entry_;
};

void add_autostart_commands(CommandSurface& commands, std::shared_ptr<const LoginLaunch> launch);

}  // namespace vl
