#include "login/autostart.h"

#include <system_error>

#include "base/file_write.h"
#include "base/paths.h"
#include "core/app.h"
#include "core/facilities.h"

namespace vl {
namespace fs = std::filesystem;

Result<bool> LoginLaunch::is_enabled() const {
  std::error_code ec;
  bool exists = fs::exists(entry_.path, ec);
  if (ec) return fail("cannot check " + entry_.path.string() + ": " + ec.message());
  return exists;
}

Result<void> LoginLaunch::enable() const {
  std::error_code ec;
  if (program_.empty() || !fs::exists(program_, ec)) return fail("app path doesn't exist: " + program_.string());
  if (!program_.is_absolute()) return fail("app path is not absolute: " + program_.string());
  return replace_file(entry_.path, entry_.text);
}

Result<void> LoginLaunch::disable() const {
  std::error_code ec;
  fs::remove(entry_.path, ec);
  // A folder missing on the way (or a file in its place) means there is no entry either.
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return {};
  if (ec) return fail("cannot remove " + entry_.path.string() + ": " + ec.message());
  return {};
}

void add_autostart_commands(CommandSurface& commands, std::shared_ptr<const LoginLaunch> launch) {
  // Each is a quick file operation: answered on the calling thread.
  commands.add("autostart.is_enabled", Access::Granted, [launch](const Invocation&, Reply reply) {
    auto enabled = launch->is_enabled();
    if (!enabled) return reply.reject(enabled.error().message);
    reply.resolve(*enabled);
  });
  commands.add("autostart.enable", Access::Granted, [launch](const Invocation&, Reply reply) {
    if (auto r = launch->enable(); !r) return reply.reject(r.error().message);
    reply.resolve(nullptr);
  });
  commands.add("autostart.disable", Access::Granted, [launch](const Invocation&, Reply reply) {
    if (auto r = launch->disable(); !r) return reply.reject(r.error().message);
    reply.resolve(nullptr);
  });
}

Result<void> register_autostart_facility(App& app) {
  // The program path is taken once, now: enabling later writes this path.
  platform::LaunchSettings settings{app.config().product_name, app.config().identifier, current_executable(), {}};
  auto entry = platform::login_entry(settings);
  add_autostart_commands(app.commands(), std::make_shared<const LoginLaunch>(settings.program, std::move(entry)));
  return {};
}

}  // namespace vl
