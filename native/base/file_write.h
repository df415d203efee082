// Replacing a file whole, safely: the text goes to a temporary file in the
// same folder, is flushed to disk, then renamed over the old file. A crash at
// any moment leaves the old content or the new one, never a damaged file.
//
//   if (auto r = replace_file(dir / "settings.json", text); !r) report(r.error().message);
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace vl {

// Creates the folder of `path` (and any missing parents) if needed, then
// replaces `path` with `text`. A new file gets the permission bits 0666 minus
// the process's file-creation mask; an existing file keeps its bits.
Result<void> replace_file(const std::filesystem::path& path, std::string_view text);

// Removes temporary files that replace_file left beside `path` in processes
// that have since died (killed in the middle of a write).
void remove_stale_temporaries(const std::filesystem::path& path);

}  // namespace vl
