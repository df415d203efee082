// The quick-add diagnostic log: "/tmp/vl-quickadd.log", one line per message,
// "<milliseconds since 1970> <message>\n", appended, never truncated or read.
//
//   qa_log("showed quick-add panel");
//
// The file is opened, written with one write() and closed for every line, so
// lines never interleave; a file that cannot be opened or written is ignored.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace vl {

struct Config;

inline constexpr const char* kQuickAddLogPath = "/tmp/vl-quickadd.log";

// "<ms> <message>\n"; times before 1970 give 0.
std::string qa_log_line(std::chrono::system_clock::time_point now, std::string_view message);

// Appends one line to `path`: created with mode 0666 (less the umask) if
// missing; a symbolic link in its place is refused (O_NOFOLLOW).
void append_log_line(const std::filesystem::path& path, std::chrono::system_clock::time_point now,
                     std::string_view message);

// Appends one line, stamped now, to the quick-add log.
void qa_log(std::string_view message);

// In a testing configuration, VELBROOK_QUICKADD_LOG names another file for the
// log, so that tests running side by side do not share one. Other
// configurations always use kQuickAddLogPath.
void configure_qa_log(const Config& config);
std::filesystem::path qa_log_path();

}  // namespace vl
