// The relay's diagnostic log: one plain line per event, appended to
// "/tmp/vl-notif.log" (no timestamp, no level). The file is opened, written
// and closed for every line; failures to log are silent.
#pragma once

#include <string>
#include <string_view>

namespace vl::notif {

inline constexpr const char* kLogPath = "/tmp/vl-notif.log";

// The bytes written for `message`: the message and a line feed. Line breaks and
// other control characters but tabs inside the message (a title typed by
// someone else) are written as escapes, so one message is always one line.
[[nodiscard]] std::string log_line(std::string_view message);

// Appends log_line(message) to `path` in a single write: created with mode 0666
// (before the umask) when missing; a symbolic link at `path` is not followed.
// Returns false when the line could not be written.
bool append_log_line(const std::string& path, std::string_view message);

// The relay's log: appends to kLogPath, or to the path chosen by
// set_log_path (test deployments only, so parallel runs keep apart).
void log(std::string_view message);
void set_log_path(std::string path);

}  // namespace vl::notif
