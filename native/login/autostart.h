// Launch at login: the autostart.* commands.
//
//   autostart.is_enabled {} -> whether the entry exists
//   autostart.enable {}     -> writes the entry (program path checked first)
//   autostart.disable {}    -> removes the entry; nothing to remove is fine
//
// The entry's place and text come from the platform (platform/autostart.h);
// the texts of both systems are built in platform/login_entries.h.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/commands.h"
#include "platform/autostart.h"

namespace vl {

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
