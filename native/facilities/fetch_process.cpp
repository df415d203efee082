/*
 * Starts a worker process for one request, feeds it the encoded request and turns the frames it
 * writes back into handler calls and one final result. A single socket carries both directions and
 * one poll loop drives it, so a worker that answers before it has read everything does not block
 * the exchange. Each pass checks for cancellation, writes what the socket takes, reads what has
 * come and hands out the whole frames. The process and the socket belong to local objects, so
 * leaving the loop closes the socket and reaps the process.
 */
#include "facilities/fetch_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/paths.h"
#include "base/spawn_attributes.h"

extern char** environ;

namespace vl {
namespace {

using Clock = std::chrono::steady_clock;

// Closes its descriptor on destruction unless fd is negative, which is how ownership is given up.
// Copies are forbidden because two owners would close the same number twice, and by then it might
// belong to another file.
struct OwnedFd {
  int fd = -1;
  OwnedFd() = default;
  explicit OwnedFd(int f) : fd(f) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string exit_description(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// The running worker: killed (if it still runs) and reaped whatever happens.
class WorkerProcess {
 public:
  explicit WorkerProcess(pid_t pid) : pid_(pid) {}
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;
  ~WorkerProcess() {
    // Once reaped, the pid may already belong to another process, so it must not be signalled.
    if (reaped_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Without this wait the killed worker would stay behind as a zombie; a signal that interrupts
    // the wait only restarts it.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

  // How it ended, waiting a moment for it to finish; killed when it does not.
  std::string finish() {
    int status = 0;
    // 200 tries, 10 ms apart, give the worker about 2 seconds to exit by itself.
    for (int i = 0; i < 200; ++i) {
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        return exit_description(status);
      }
      // There is no child left to wait for, so reaped_ is set to keep the destructor from
      // signalling this pid.
      if (r < 0 && errno != EINTR) {
        reaped_ = true;
        return "unknown status";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // reaped_ is still false here, so the kill comes from the destructor.
    return "it did not exit and was killed";
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
};

struct Spawned {
  pid_t pid;
  int fd;  // ours: the worker's standard input and output are the other end
};

Result<Spawned> spawn_worker(const std::vector<std::string>& command) {
  int ends[2];
#ifdef __APPLE__
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return fail(std::strerror(errno));
  for (int fd : ends) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  int one = 1;
  ::setsockopt(ends[0], SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#else
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return fail(std::strerror(errno));
#endif
  // This process must not keep the worker's end open: theirs closes on return, so that the
  // worker's exit can show as end of file on ours.
  OwnedFd ours(ends[0]), theirs(ends[1]);

  std::vector<std::string> strings(command);
  std::vector<char*> argv;
  // argv points into strings, which must therefore stay unchanged until posix_spawn has returned.
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs.fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, theirs.fd, STDOUT_FILENO);
  SpawnAttributes attr(&actions, Descriptors::StandardOnly);  // the worker inherits nothing else of ours
  pid_t pid = 0;
  // The program's path is used as given, without a search of PATH, and an error comes back as the
  // return value instead of in errno.
  int rc = posix_spawn(&pid, strings[0].c_str(), &actions, attr.get(), argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(std::string("could not be started: ") + std::strerror(rc));
  int fd = ours.fd;
  // The caller owns the descriptor from here; -1 keeps the destructor from closing it.
  ours.fd = -1;
  return Spawned{pid, fd};
}

// Writing to a worker that has gone would raise SIGPIPE, which by default ends the whole process;
// this way it is an ordinary EPIPE error.
ssize_t send_some(int fd, const std::uint8_t* data, std::size_t length) {
#ifdef MSG_NOSIGNAL
  return ::send(fd, data, length, MSG_NOSIGNAL);
#else
  return ::send(fd, data, length, 0);  // SO_NOSIGPIPE is set on the socket
#endif
}

}  // namespace

const std::filesystem::path& fetch_worker_path() {
  static const std::filesystem::path path = [] {
#ifdef __APPLE__
    std::uint32_t size = 0;
    // With no room given, this call only stores the size needed; the second one fills the buffer.
    _NSGetExecutablePath(nullptr, &size);
    std::string buffer(size, '\0');
    std::filesystem::path executable;
    if (_NSGetExecutablePath(buffer.data(), &size) == 0) executable = buffer.c_str();
#else
    std::filesystem::path executable = current_executable();
#endif
    return executable.parent_path() / VELBROOK_FETCH_WORKER;
  }();
  return path;
}

Result<ExchangeEnd> run_exchange(const Exchange& exchange, const ExchangeHandlers& handlers,
                                 const ExchangeControl& control) {
  const std::vector<std::string> command =
      control.command.empty() ? std::vector<std::string>{fetch_worker_path().string()} : control.command;
  auto broken = [&](const std::string& what) {
    return fail("error sending request for url (" + exchange.url + "): the HTTP worker " + command[0] + " " + what);
  };
  if (control.cancelled && *control.cancelled) return ExchangeEnd::Cancelled;

  auto spawned = spawn_worker(command);
  if (!spawned) return broken(spawned.error().message);
  WorkerProcess worker(spawned->pid);
  OwnedFd fd(spawned->fd);
  ::fcntl(fd.fd, F_SETFL, ::fcntl(fd.fd, F_GETFL) | O_NONBLOCK);

  const std::vector<std::uint8_t> request = encode_request(exchange);
  std::size_t sent = 0;
  FrameReader reader;
  bool got_head = false;
  auto last_heard = Clock::now();
  std::vector<std::uint8_t> buffer(64 * 1024);

  for (;;) {
    // Together with the 100 ms poll timeout below, this notices a cancellation promptly even while
    // the worker is silent.
    if (control.cancelled && *control.cancelled) return ExchangeEnd::Cancelled;
    // Writability is asked for only while request bytes remain. An idle socket is nearly always
    // writable, so asking for longer would make the loop spin.
    pollfd p{fd.fd, static_cast<short>(POLLIN | (sent < request.size() ? POLLOUT : 0)), 0};
    int ready = ::poll(&p, 1, 100);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return broken(std::string("could not be waited for: ") + std::strerror(errno));
    }
    if (ready == 0) {
      // Looked at only after 100 ms with nothing to read or write. last_heard moves only when
      // reply bytes arrive, so sending the request does not extend the limit.
      if (control.silence_limit && Clock::now() - last_heard > *control.silence_limit)
        return broken("stopped answering (silent for " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(*control.silence_limit).count()) +
                      " s)");
      continue;
    }
    if ((p.revents & POLLOUT) && sent < request.size()) {
      ssize_t n = send_some(fd.fd, request.data() + sent, request.size() - sent);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        sent = request.size();  // it stopped reading: what it says, or how it ended, tells why
      }
    }
    // A hangup or an error is read as well: recv gives what the worker left behind and then the
    // end, where skipping it would make poll report the same event again and again.
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t n = ::recv(fd.fd, buffer.data(), buffer.size(), 0);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      // A worker that exits with part of the request unread can reset the socket. That counts as
      // end of file, so that the error tells how the worker ended.
      if (errno != ECONNRESET) return broken(std::string("could not be read: ") + std::strerror(errno));
      n = 0;
    }
    if (n == 0) {
      std::string ended = worker.finish();
      return broken("ended before its reply was complete (" + ended + ")");
    }
    last_heard = Clock::now();
    reader.feed({buffer.data(), static_cast<std::size_t>(n)});
    // One read can bring several frames or a piece of one, so frames are taken until next() has no
    // whole one left.
    for (;;) {
      auto frame = reader.next();
      if (!frame) return broken("sent a malformed reply: " + frame.error().message);
      if (!*frame) break;
      switch ((*frame)->kind) {
        case FrameKind::Head: {
          if (got_head) return broken("sent a malformed reply: a second response head");
          auto head = decode_head((*frame)->payload);
          if (!head) return broken("sent a malformed reply: " + head.error().message);
          got_head = true;
          if (handlers.head && handlers.head(*head) == Next::Stop) return ExchangeEnd::Stopped;
          break;
        }
        case FrameKind::Body:
          if (!got_head) return broken("sent a malformed reply: body bytes before the response head");
          if (handlers.body && handlers.body((*frame)->payload) == Next::Stop) return ExchangeEnd::Stopped;
          break;
        case FrameKind::End:
          if (!got_head) return broken("sent a malformed reply: the end before a response head");
          // Lets the worker exit by itself before the destructor would kill it. Its status is
          // ignored because the End frame has settled the outcome.
          worker.finish();
          return ExchangeEnd::Complete;
        case FrameKind::Failure:
          worker.finish();
          // The payload is already the complete message for the caller, so it does not get the
          // prefix that broken() adds.
          return fail(std::string((*frame)->payload.begin(), (*frame)->payload.end()));
      }
    }
  }
}

}  // namespace vl
