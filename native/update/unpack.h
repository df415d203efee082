// Unpacking of an update package (a gzip-compressed tar whose single top-level
// folder is the application) into a fresh folder.
//
//   auto ok = unpack_package(bytes, new_folder);
//
// The first component of every entry's path (the application's folder name) is
// dropped. The whole unpack fails, leaving `dest` to be removed by the caller:
// - on a package of another shape: empty, an empty folder, a file beside the
//   folder or a second top-level folder;
// - on entries that could place anything outside `dest`: absolute paths, ".."
//   components, device files, FIFOs and sockets, and symbolic or hard links
//   whose target lies outside;
// - on any failed write, and when a file on disk does not end up with the
//   size the archive gives it (each file is flushed to disk before it is
//   measured, so a full disk shows here and not after the swap).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vl {

Result<void> unpack_package(std::span<const std::uint8_t> archive, const std::filesystem::path& dest);

// The entry's path inside the application folder (first component dropped,
// "." components ignored), or an error naming why it is refused. An empty
// result is the application folder itself.
Result<std::string> package_entry_path(std::string_view archive_path);

// True when a symbolic link at `entry_path` (inside the application folder)
// with `target` cannot lead outside: a relative target whose ".." components
// all come first and climb no higher than the application folder.
bool link_target_inside(std::string_view entry_path, std::string_view target);

}  // namespace vl
