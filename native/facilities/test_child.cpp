/*
 * Runs one child process for a test and hands its output back within time limits. Child::start
 * spawns the program with its standard output on a pipe; read_line and read_all both draw on that
 * pipe through fill, which appends what arrives to buffer_, so text left over by one call is there
 * for the next. Ending the process is tracked apart from the output: wait sets reaped_, and kill
 * and the destructor check it before using the process id.
 */
#include "facilities/test_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace vl::test_support {

std::optional<Child> Child::start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                  std::optional<std::string> stdin_text) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    // For "PATH=/bin" the name is "PATH". An inherited entry whose name also occurs in `env` is
    // dropped, so the child doesn't get two values for one variable.
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& o : env) replaced = replaced || o.substr(0, o.find('=')) == name;
    if (!replaced) environment.push_back(entry);
  }
  environment.insert(environment.end(), env.begin(), env.end());

  int out[2];
  int in[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  if (stdin_text && ::pipe2(in, O_CLOEXEC) != 0) return std::nullopt;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy on descriptor 1 survives exec, while the O_CLOEXEC originals close. The parent closes
  // its own write end after the spawn; otherwise the pipe would never report end of output.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (stdin_text)
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

  std::vector<char*> args;
  // These pointers refer to the strings in `argv` and `environment`, which must stay unchanged
  // until posix_spawn returns.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (stdin_text) {
    ::close(in[0]);
    if (rc == 0) {
      const char* p = stdin_text->data();
      size_t left = stdin_text->size();
      while (left > 0) {
        ssize_t n = ::write(in[1], p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
      }
    }
    ::close(in[1]);
  }
  if (rc != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  return Child(pid, out[0]);
}

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      out_(std::exchange(o.out_, -1)),
      reaped_(o.reaped_),
      eof_(o.eof_),
      buffer_(std::move(o.buffer_)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    // Moving into `old` sets this object's pid_ and out_ to -1.
    Child old(std::move(*this));  // ends the child this one held
    pid_ = std::exchange(o.pid_, -1);
    out_ = std::exchange(o.out_, -1);
    reaped_ = o.reaped_;
    eof_ = o.eof_;
    buffer_ = std::move(o.buffer_);
  }
  return *this;
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
}

bool Child::fill(std::chrono::steady_clock::time_point deadline) {
  if (eof_) return false;
  // The cast truncates toward zero: 1.9 ms left polls for 1 ms, and 0.4 ms past the deadline still
  // polls once without waiting.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() < 0) return false;
  pollfd p{out_, POLLIN, 0};
  int n = ::poll(&p, 1, static_cast<int>(left.count()));
  // True here only means "try again"; the next call measures the remaining time afresh.
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) return false;
  char chunk[4096];
  ssize_t got = ::read(out_, chunk, sizeof chunk);
  if (got < 0 && errno == EINTR) return true;
  if (got <= 0) {
    eof_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<size_t>(got));
  return true;
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Buffered text is searched before polling. If "a\nb\n" arrives in one read, this call returns
    // "a" and the next returns "b" without touching the pipe.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    if (!fill(deadline)) return std::nullopt;
  }
}

std::optional<std::string> Child::read_all(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (fill(deadline)) {
  }
  // On timeout the partial text stays in buffer_ for a later call.
  if (!eof_) return std::nullopt;
  return std::exchange(buffer_, std::string());
}

void Child::kill(int signal) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

std::optional<int> Child::wait(std::chrono::milliseconds limit) {
  if (reaped_ || pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Once reaped, the id may be reused by the system, so no signal may be sent to it any more.
      reaped_ = true;
      return status;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace vl::test_support
