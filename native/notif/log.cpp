/*
 * Turns a message into one escaped line and appends it to the log file. log copies the configured
 * path under path_mutex and lets go of the lock before append_log_line does the file work, so a
 * slow disk does not hold up set_log_path. A path change takes effect from the next log call that
 * reads it.
 */
#include "notif/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace vl::notif {

namespace {

std::mutex path_mutex;
std::string& configured_path() {
  static std::string path = kLogPath;
  return path;
}

}  // namespace

std::string log_line(std::string_view message) {
  std::string out;
  out.reserve(message.size() + 1);
  for (char c : message) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if ((u < 0x20 && c != '\t') || u == 0x7f) {
      // Holds the four characters of an escape such as \x1b and the terminating zero.
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  out += '\n';
  return out;
}

bool append_log_line(const std::string& path, std::string_view message) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  std::string line = log_line(message);
  // One write per line: with O_APPEND, lines from different threads never mix.
  ssize_t n;
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  // A short write counts as failure and is not continued, since a second write could land behind
  // another thread's line.
  return n == static_cast<ssize_t>(line.size());
}

void log(std::string_view message) {
  std::string path;
  {
    std::lock_guard lock(path_mutex);
    path = configured_path();
  }
  append_log_line(path, message);
}

void set_log_path(std::string path) {
  std::lock_guard lock(path_mutex);
  configured_path() = std::move(path);
}

}  // namespace vl::notif
