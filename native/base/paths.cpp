#include "base/paths.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/config.h"

namespace vl {
namespace {

// Where the data and cache folders are when XDG_DATA_HOME / XDG_CACHE_HOME
// are not set: the XDG defaults on Linux, the Library folders on macOS.
#if defined(__APPLE__)
constexpr const char* kDataHome = "Library/Application Support";
constexpr const char* kCacheHome = "Library/Caches";
#else
constexpr const char* kDataHome = ".local/share";
constexpr const char* kCacheHome = ".cache";
#endif

std::filesystem::path home() {
  const char* h = std::getenv("HOME");
  return h && *h ? std::filesystem::path(h) : std::filesystem::path("/tmp");
}

std::filesystem::path xdg(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  // XDG base directories: relative values are ignored.
  if (v && *v == '/') return v;
  return home() / fallback;
}

}  // namespace

std::filesystem::path app_data_dir(const Config& c) { return xdg("XDG_DATA_HOME", kDataHome) / c.identifier; }
std::filesystem::path config_home() { return xdg("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path current_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace vl
