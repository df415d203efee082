// Where the application keeps its files (XDG on Linux; ~/Library on macOS
// unless the XDG variables say otherwise).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vl {

struct Config;

// $XDG_DATA_HOME/<identifier> (default ~/.local/share/<identifier>, on macOS
// ~/Library/Application Support/<identifier>): the store files.
std::filesystem::path app_data_dir(const Config& config);
// $XDG_CONFIG_HOME (default ~/.config).
std::filesystem::path config_home();
// The running executable, symbolic links resolved.
std::filesystem::path current_executable();
// The whole content of a file, or nothing when it cannot be opened.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace vl
