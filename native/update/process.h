// The process facility (exit, restart) and what a restart needs: the way the
// process was started and how to start a detached copy of it.
//
//   record_launch(argc, argv);                  // once, first thing in run()
//   auto exe = restart_executable(launch().executable, read_text_file);
//   if (exe) auto pid = spawn_detached(*exe, launch().args);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "base/result.h"

namespace vl {

struct Launch {
  std::filesystem::path executable;  // resolved when the process started
  std::vector<std::string> args;     // argv[1..]
};

// Remembers the executable's path and the arguments. The path is taken at
// start-up on purpose: once an update has replaced the application folder,
// the running image's own link (/proc/self/exe) names the deleted old file,
// while this path names the new one.
void record_launch(int argc, char** argv, std::filesystem::path executable = current_executable());
// What record_launch kept; before it is called, the current executable and no arguments.
Launch launch();

// The value of a <key> in an XML property list, when it is a <string>, with
// its character entities decoded. Nothing for a list that is binary or
// larger than `kMaxPlistBytes`, a key given more than once, or a value that
// holds markup or an unknown entity: such a list is not ours to trust.
inline constexpr std::size_t kMaxPlistBytes = 1 << 20;
[[nodiscard]] std::optional<std::string> plist_string(std::string_view plist, std::string_view key);

// The executable a restart starts: in a bundle ("X.app/Contents/MacOS/exe"),
// the one that "Contents/Info.plist" names as CFBundleExecutable in the same
// folder; otherwise `executable` itself. A bundle whose Info.plist cannot be
// read, names no executable or names one elsewhere (a "/" or "..") is an error.
[[nodiscard]] Result<std::filesystem::path> restart_executable(
    const std::filesystem::path& executable,
    const std::function<std::optional<std::string>(const std::filesystem::path&)>& read_text);

// Runs `executable` with `args` (no shell) and waits for it: its exit status,
// or -1 when a signal ended it.
[[nodiscard]] Result<int> run_program(const std::filesystem::path& executable, const std::vector<std::string>& args);

// Starts `executable` with `args` in a new session, with no descriptors but
// the standard three inherited and `extra_env` ("NAME=value") added to the
// environment. Returns once the new program is running (or failed to start).
Result<pid_t> spawn_detached(const std::filesystem::path& executable, const std::vector<std::string>& args,
                             const std::vector<std::string>& extra_env = {});

// A restart starts the new process before the old one cleans up (so that a
// program that cannot start leaves the application as it was), and the new
// process waits until the old one has ended: only then are the global
// shortcut and the saved files free. The environment entry that says so:
std::string restart_handover(pid_t previous);
// First thing at start: if this process was started by a restart, waits (at
// most `limit`) until the previous process has ended, and drops the entry
// from the environment.
void wait_for_replaced_process(std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace vl
