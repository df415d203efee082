/*
 * Appends time-stamped lines to a log file whose path is process-wide state guarded by a mutex.
 * qa_log copies the path under the lock and opens and writes the file after releasing it, so slow
 * file work does not hold up configure_qa_log.
 */
#include "quickadd/qa_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "base/config.h"

namespace vl {
namespace {

std::mutex path_mutex;
std::filesystem::path log_path = kQuickAddLogPath;

}  // namespace

std::filesystem::path qa_log_path() {
  std::lock_guard lock(path_mutex);
  return log_path;
}

std::string qa_log_line(std::chrono::system_clock::time_point now, std::string_view message) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  if (ms < 0) ms = 0;
  std::string line = std::to_string(ms);
  line += ' ';
  line += message;
  line += '\n';
  return line;
}

void append_log_line(const std::filesystem::path& path, std::chrono::system_clock::time_point now,
                     std::string_view message) {
  // O_APPEND places each write at the current end of the file, even when another process has added
  // lines since the open.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const std::string line = qa_log_line(now, message);
  ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;  // a failed write is not the panel's concern
  ::close(fd);
}

void qa_log(std::string_view message) { append_log_line(qa_log_path(), std::chrono::system_clock::now(), message); }

void configure_qa_log(const Config& config) {
  const char* override_path = config.testing ? std::getenv("VELBROOK_QUICKADD_LOG") : nullptr;
  std::lock_guard lock(path_mutex);
  // An unset or empty variable selects the default, so configuring again undoes an earlier move.
  log_path = override_path && *override_path ? override_path : kQuickAddLogPath;
}

}  // namespace vl
