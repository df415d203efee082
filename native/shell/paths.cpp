/*
 * Builds per-user directory paths from the environment, finds the running program and reads whole
 * files. The directory functions only compose a path from XDG variables or the home directory;
 * they create nothing on disk.
 */
#include "shell/paths.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "shell/config.h"

namespace vl {
namespace {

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

std::filesystem::path app_data_dir(const Config& c) { return xdg("XDG_DATA_HOME", ".local/share") / c.identifier; }
std::filesystem::path config_home() { return xdg("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path current_executable() {
  std::error_code ec;
  // The error_code overload keeps a failed read from throwing. Failure comes back as an empty
  // path, which LoginLaunch::enable refuses.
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
