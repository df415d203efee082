// The updater: finds a newer version in the update manifest, downloads and
// verifies its package, and swaps the installed application folder for it.
//
//   auto update = check_for_update(settings);            // blocking: run on a worker
//   auto target = find_installer(launch().executable);   // may this copy replace itself?
//   if (update && *update && target.kind == Installer::Kind::Updater)
//     auto done = download_and_install(settings, **update, listener, target);
//
// At start, before anything else: recover_interrupted_install(executable).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/config.h"
#include "base/result.h"
#include "facilities/http.h"
#include "update/manifest.h"

namespace vl {

// Without a size in the manifest, the most a package may weigh: it is held in
// memory whole.
inline constexpr std::uint64_t kMaxPackageBytes = 256ull << 20;

// A server that sends less than `bytes_per_second` for `seconds` in a row is
// given up, whatever the stage (connecting, waiting for the reply, reading
// its body).
struct StallLimit {
  long bytes_per_second = 1024;
  long seconds = 30;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of the minisign public key file
  std::string current_version_text;
  SemVer current_version;
  std::vector<std::string> target_keys;  // tried in order
  EndpointValues endpoint_values;
  std::string user_agent;  // "velbrook-updater/0.1.17"
  TlsTrust trust;
  StallLimit stall;
  std::uint64_t max_package_bytes = kMaxPackageBytes;  // a smaller size in the manifest wins
  long manifest_seconds = 60;                          // the whole manifest request, at most
};

struct Update {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  nlohmann::json raw;
  PackageRef package;
};

// Nothing when no newer version is published (or the endpoint answers 204).
Result<std::optional<Update>> check_for_update(const UpdaterSettings& settings);

struct DownloadListener {
  std::function<void(std::optional<std::uint64_t> content_length)> started;  // with the first chunk
  std::function<void(std::size_t chunk_length)> progress;                    // every chunk
  std::function<void()> finished;                                            // before verification
};

// Downloads the whole package into memory and verifies its signature.
Result<std::vector<std::uint8_t>> download_update(const UpdaterSettings& settings, const Update& update,
                                                  const DownloadListener& listener);

// The file that our installers (`cmake --install`, the Debian package, the
// tarball) lay in the program's folder. It proves that the folder is the
// application's own, which an update replaces whole, and says who installs
// new versions: a line "updates=self" (this updater) or
// "updates=package-manager" (the system's package manager). An update
// carries it over into the new folder.
inline constexpr std::string_view kInstallMarker = VELBROOK_INSTALL_MARKER;

// The application identifier a bundle's Info.plist carries (CFBundleIdentifier).
inline constexpr std::string_view kBundleIdentifier = VELBROOK_IDENTIFIER;

// Who puts a new version of the program in place.
struct Installer {
  enum class Kind {
    Updater,         // this updater may replace `folder`
    PackageManager,  // the folder is the application's, but the package manager (or an administrator) updates it
    Nobody,          // not a folder an installer of ours laid out: never replaced
  };
  Kind kind = Kind::Nobody;
  std::filesystem::path folder;   // the program's folder, or the ".app" bundle
  std::filesystem::path program;  // the executable, relative to `folder`
  std::string reason;             // why not this updater
};

// Finds the folder of the program at `executable` (its folder, or the bundle
// when it lies in "X.app/Contents/MacOS") and decides who may replace it: the
// updater only when the folder carries our marker and this user may swap it,
// or when it is a bundle whose Info.plist names this executable and carries
// our identifier (a bundle this user may not change is replaced through an
// administrator's approval).
[[nodiscard]] Installer find_installer(const std::filesystem::path& executable);

// Moves `from` to `to` (rename): 0, or the errno of the failure. Tests replace it.
using MoveStep = std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;
int move_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Runs an AppleScript that asks for an administrator's approval; an error
// when the user cancels or the script fails.
using AdministratorRun = std::function<Result<void>(const std::string& script)>;
// This system's: "/usr/bin/osascript" on macOS; none (empty) elsewhere.
[[nodiscard]] AdministratorRun system_administrator();

// `text` as one word of a POSIX shell command, whatever it holds.
[[nodiscard]] std::string shell_quoted(std::string_view text);
// `text` as an AppleScript string literal, whatever it holds.
[[nodiscard]] std::string applescript_string(std::string_view text);
// The script that puts `fresh` in the place of `installed` as an
// administrator. The installed version waits at `backup` until the new one
// is in place, and is put back if it cannot be.
[[nodiscard]] std::string administrator_swap_script(const std::filesystem::path& installed,
                                                    const std::filesystem::path& fresh,
                                                    const std::filesystem::path& backup);

// How the new folder takes the installed one's place: exchanged with it in
// one step, so that the program is never missing; or, where the file system
// cannot exchange, the installed folder is moved aside and the new one
// moved in.
enum class Swap { Exchange, MoveAside };

// The steps of a swap that tests replace.
struct SwapSteps {
  MoveStep move = move_path;  // the moves aside and in
  // When this user may not move the installed folder: who may. Without one,
  // the refusal is the error.
  AdministratorRun administrator = system_administrator();
};

// Unpacks `package` into a new folder beside `install_folder`, checks that it
// holds `program` (a path inside the folder), carries the install marker
// over and swaps the two folders. If the new folder cannot be moved into
// place, the previous one is put back before the error is returned. When the
// installed folder may not be moved by this user, the administrator swaps
// them ("Failed to move the new app into place" when that is cancelled or fails).
Result<void> install_update(std::span<const std::uint8_t> package, const std::filesystem::path& install_folder,
                            const std::filesystem::path& program, Swap swap = Swap::Exchange,
                            const SwapSteps& steps = {});

// Refuses at once when `target` is not for this updater (nothing is
// downloaded); otherwise download_update, then install_update: nothing is
// written before the signature has been verified.
Result<void> download_and_install(const UpdaterSettings& settings, const Update& update,
                                  const DownloadListener& listener, const Installer& target, Swap swap = Swap::Exchange,
                                  const SwapSteps& steps = {});

// What an install that did not finish left behind (the process ended between
// its steps), tidied for the program at `executable`: when its folder is
// missing and exactly one previous version waits beside it, that version is
// put back; otherwise the leftover ".NAME.new-*" and ".NAME.old-*" folders
// are removed, write-protected sub-folders of ours included. Only beside a
// folder that an installer of ours laid out. The error names what stayed.
Result<void> recover_interrupted_install(const std::filesystem::path& executable);

}  // namespace vl
