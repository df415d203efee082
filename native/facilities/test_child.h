// Test support: a child process started with extra environment variables,
// whose standard output is read with bounded waits. Used by the tests that
// need a process of their own (a store writer killed at random moments, the
// credential storage on a private session bus).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vl::test_support {

class Child {
 public:
  // Starts argv[0] (a path) with the current environment plus `env` (NAME=VALUE
  // entries replace variables of the same name). Standard output is captured;
  // standard input is /dev/null unless `stdin_text` is given.
  static std::optional<Child> start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                                    std::optional<std::string> stdin_text = std::nullopt);
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();  // kills and reaps a child still running

  pid_t pid() const { return pid_; }
  // One line of standard output (without the line feed), or nullopt at end of
  // output or when `limit` passes first.
  std::optional<std::string> read_line(std::chrono::milliseconds limit);
  // All of standard output up to its end, or nullopt when `limit` passes first.
  std::optional<std::string> read_all(std::chrono::milliseconds limit);
  void kill(int signal);
  // The wait status, or nullopt when the child is still running after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);

 private:
  Child(pid_t pid, int out) : pid_(pid), out_(out) {}
  bool fill(std::chrono::steady_clock::time_point deadline);  // false on timeout or end of output

  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  bool eof_ = false;
  std::string buffer_;
};

}  // namespace vl::test_support
