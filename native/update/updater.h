// The updater: finds a newer version in the update manifest, downloads and
// verifies its package, and swaps the installed application folder for it.
//
//   auto update = check_for_update(settings);            // blocking: run on a worker
//   if (update && *update) {
//     auto package = download_update(settings, **update, listener);  // verified bytes
//     auto folder = locate_install_folder(executable);
//     auto done = install_update(*package, *folder);
//   }
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/result.h"
#include "facilities/http.h"
#include "update/manifest.h"

namespace vl {

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of the minisign public key file
  std::string current_version_text;
  SemVer current_version;
  std::vector<std::string> target_keys;  // tried in order
  EndpointValues endpoint_values;
  std::string user_agent;  // "velbrook-updater/0.1.17"
  TlsTrust trust;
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

// The folder an update replaces: the executable's folder, or the bundle when
// the executable lies in "X.app/Contents/MacOS". Shared system folders
// (/usr/bin, /opt, the home folder, ...) are refused.
Result<std::filesystem::path> locate_install_folder(const std::filesystem::path& executable);

// Moves `from` to `to` (rename); the last step of an install. Tests replace it.
using MoveStep = std::function<Result<void>(const std::filesystem::path& from, const std::filesystem::path& to)>;
Result<void> move_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Unpacks `package` into a new folder beside `install_folder` and swaps the two.
// If the new folder cannot be moved into place, the previous one is moved back
// before the error is returned.
Result<void> install_update(std::span<const std::uint8_t> package, const std::filesystem::path& install_folder,
                            const MoveStep& final_move = move_path);

// download_update, then install_update: nothing is written before the
// signature has been verified.
Result<void> download_and_install(const UpdaterSettings& settings, const Update& update,
                                  const DownloadListener& listener, const std::filesystem::path& install_folder,
                                  const MoveStep& final_move = move_path);

}  // namespace vl
