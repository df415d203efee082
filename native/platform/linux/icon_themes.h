// Where this program's icons are when the system icon theme lacks them.
#pragma once

#include <filesystem>
#include <system_error>
#include <vector>

namespace vl::platform {

// The icon-theme folders the program brings, those that exist: icons/ beside
// the binary (a run from the build tree), and share/icons of the prefix it was
// installed to (<prefix>/lib/<package>/<binary>), which the desktop may not
// search (a prefix outside XDG_DATA_DIRS).
inline std::vector<std::filesystem::path> own_icon_theme_dirs() {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
  if (ec) return {};
  std::vector<fs::path> found;
  for (fs::path themes : {dir / "icons", dir.parent_path().parent_path() / "share" / "icons"}) {
    if (fs::is_directory(themes, ec)) found.push_back(themes);
  }
  return found;
}

}  // namespace vl::platform
