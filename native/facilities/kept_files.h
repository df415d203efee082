// Copies of files that wait for their upload: the attachments of a task the
// quick-add panel could not add yet. They live in one folder of the
// application data directory, so they outlive a restart and the user moving
// or deleting the originals. The page names a copy only by the id this
// facility gave it, never by a path:
//   attachments.keep {data}   -> {id, size}   data: the bytes in Base64
//   attachments.read {id}     -> the bytes in Base64
//   attachments.discard {id}  -> null (also when there is no such copy)
//   attachments.list          -> [{id, size}]
// All copies together stay within a limit; a copy past it is refused with a
// message that says so. Each call runs on a thread of its own, one at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands.h"

namespace vl {

inline constexpr std::uint64_t kKeptFilesLimit = 50ull * 1024 * 1024;

struct KeptFile {
  std::string id;
  std::uint64_t size = 0;
};

class KeptFiles {
 public:
  KeptFiles(std::filesystem::path dir, std::uint64_t limit);

  [[nodiscard]] Result<KeptFile> keep(std::span<const std::uint8_t> bytes);
  [[nodiscard]] Result<std::string> read(std::string_view id) const;
  [[nodiscard]] Result<void> discard(std::string_view id);
  [[nodiscard]] std::vector<KeptFile> list() const;

 private:
  [[nodiscard]] Result<std::filesystem::path> path_of(std::string_view id) const;

  const std::filesystem::path dir_;
  const std::uint64_t limit_;
  mutable std::mutex mutex_;  // the total is checked and the copy written as one step
};

void add_kept_files_commands(CommandSurface& commands, std::shared_ptr<KeptFiles> files);

}  // namespace vl
