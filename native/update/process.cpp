// The process facility: process.exit and process.restart.
#include "update/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/close_range.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "base/paths.h"
#include "core/app.h"
#include "core/facilities.h"

extern char** environ;

namespace vl {
namespace {

namespace fs = std::filesystem;

// Written by restart_handover in the old process and read by wait_for_replaced_process in the new
// one.
constexpr const char* kRestartAfter = "VELBROOK_RESTART_AFTER";

// Guards `recorded`, which stays empty until record_launch runs.
std::mutex launch_mutex;
std::optional<Launch> recorded;

// Accepts one path component. A NUL is refused because the system calls would cut the name off
// there.
bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Returns a view into the argument. The cast is needed because isspace is undefined for negative
// char values.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

void record_launch(int argc, char** argv, fs::path executable) {
  Launch l{std::move(executable), {}};
  // Starts at 1: argv[0] is whatever the caller passed, and the executable's path is kept
  // separately.
  for (int i = 1; i < argc; ++i) l.args.emplace_back(argv[i]);
  std::lock_guard lock(launch_mutex);
  recorded = std::move(l);
}

Launch launch() {
  std::lock_guard lock(launch_mutex);
  if (recorded) return *recorded;
  return Launch{current_executable(), {}};
}

// Searches the text for the literal key element instead of parsing XML, and gives up on what that
// cannot handle, so callers must treat nothing as an error and not as an absent key.
std::optional<std::string> plist_string(std::string_view plist, std::string_view key) {
  if (plist.size() > kMaxPlistBytes || plist.starts_with("bplist")) return std::nullopt;
  const std::string wanted = "<key>" + std::string(key) + "</key>";
  size_t at = plist.find(wanted);
  // Searching again from one character further on finds a second occurrence; with two there is no
  // telling which one counts.
  if (at == std::string_view::npos || plist.find(wanted, at + 1) != std::string_view::npos) return std::nullopt;
  // Just whitespace may stand between the key and its <string>; a comment or another type of value
  // there yields nothing.
  std::string_view rest = trim(plist.substr(at + wanted.size()));
  constexpr std::string_view kOpen = "<string>", kClose = "</string>";
  if (!rest.starts_with(kOpen)) return std::nullopt;
  rest.remove_prefix(kOpen.size());
  size_t end = rest.find(kClose);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view raw = trim(rest.substr(0, end));
  if (raw.find('<') != std::string_view::npos) return std::nullopt;  // a comment, CDATA or other markup
  std::string value;
  // Copies up to the next "&", then decodes one entity. For "A&amp;B" the value grows from "A" to
  // "A&" to "A&B". Decoded text is not scanned again, so "&amp;lt;" gives "&lt;" and not "<".
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    value += raw.substr(0, amp);
    if (amp == std::string_view::npos) break;
    raw.remove_prefix(amp);
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    auto known = std::find_if(std::begin(kEntities), std::end(kEntities),
                              [&](const auto& e) { return raw.starts_with(e.first); });
    // Numeric references such as "&#65;" end here too.
    if (known == std::end(kEntities)) return std::nullopt;
    value += known->second;
    raw.remove_prefix(known->first.size());
  }
  return value;
}

Result<fs::path> restart_executable(const fs::path& executable,
                                    const std::function<std::optional<std::string>(const fs::path&)>& read_text) {
  fs::path folder = executable.parent_path();
  fs::path contents = folder.parent_path();
  // Outside a bundle the path is returned unchanged and `read_text` is not called.
  if (folder.filename() != "MacOS" || contents.filename() != "Contents") return executable;
  const fs::path info = contents / "Info.plist";
  auto plist = read_text(info);
  if (!plist) return fail("cannot read " + info.string());
  auto name = plist_string(*plist, "CFBundleExecutable");
  if (!name) return fail(info.string() + " names no CFBundleExecutable that can be read");
  // Only a plain name in the same folder: the property list does not get to
  // point anywhere else.
  if (!plain_file_name(*name))
    return fail(info.string() + " names the CFBundleExecutable `" + *name + "`, which is not a file in " +
                folder.string());
  return folder / *name;
}

Result<int> run_program(const fs::path& executable, const std::vector<std::string>& args) {
  std::vector<std::string> strings{executable.string()};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into `strings`, which must not change until the program has been started.
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number itself and does not search PATH, so `executable` has to
  // be a usable path.
  if (int err = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ); err != 0)
    return fail("failed to start " + executable.string() + ": " + std::strerror(err));
  int status = 0;
  // A signal handled by this process can interrupt the wait; that is no failure, so it waits
  // again.
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return fail("failed to wait for " + executable.string() + ": " + std::strerror(errno));
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Result<pid_t> spawn_detached(const fs::path& executable, const std::vector<std::string>& args,
                             const std::vector<std::string>& extra_env) {
  // Arguments and environment are complete before the fork, because allocating in the child of a
  // threaded process can deadlock on a lock another thread held.
  std::vector<std::string> strings{executable.string()};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  // This environment, with `extra_env` in place of entries of the same names.
  std::vector<std::string> env_strings = extra_env;
  // Compares up to and including "=", so "A=1" replaces "A=0" but leaves "AB=0" alone.
  auto replaced = [&](std::string_view entry) {
    return std::any_of(extra_env.begin(), extra_env.end(), [&](std::string_view e) {
      size_t eq = e.find('=');
      return eq != std::string_view::npos && entry.starts_with(e.substr(0, eq + 1));
    });
  };
  for (char** e = environ; e && *e; ++e)
    if (!replaced(*e)) env_strings.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // Bound for the descriptor loop in the child: a soft limit of 1024 gives 1024; an unlimited or
  // unreadable one, or one beyond int, gives 65536.
  rlimit files{};
  const int max_fd = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY &&
                             files.rlim_cur < static_cast<rlim_t>(std::numeric_limits<int>::max())
                         ? static_cast<int>(files.rlim_cur)
                         : 65536;

  // The child reports a failed exec through this pipe; a successful exec
  // closes it (close-on-exec) and the parent reads end-of-file.
  int report[2];
#ifdef __linux__
  // Close-on-exec is set in the same call, so a fork in another thread cannot slip in between and
  // pass the pipe on.
  if (pipe2(report, O_CLOEXEC) != 0)
    return fail(std::string("failed to start ") + executable.string() + ": " + std::strerror(errno));
#else
  if (pipe(report) != 0)
    return fail(std::string("failed to start ") + executable.string() + ": " + std::strerror(errno));
  ::fcntl(report[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(report[1], F_SETFD, FD_CLOEXEC);
#endif
  pid_t pid = fork();
  if (pid < 0) {
    int err = errno;
    close(report[0]);
    close(report[1]);
    return fail("failed to start " + executable.string() + ": " + std::strerror(err));
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    setsid();
    // A blocked signal mask and an ignored SIGPIPE both survive exec, so they are reset for the
    // new program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
#ifdef __linux__
    // Marks the descriptors instead of closing them, since the report pipe must stay writable
    // until execve succeeds. If the call fails, the loop does the same one by one.
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
#endif
      for (int fd = 3; fd < max_fd; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve failed, as a successful one does not return.
    int err = errno;
    ssize_t ignored = write(report[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  // The parent's copy must go before the read, or end-of-file would not arrive after a successful
  // exec.
  close(report[1]);
  int err = 0;
  ssize_t n;
  do n = read(report[0], &err, sizeof err);
  while (n < 0 && errno == EINTR);
  close(report[0]);
  // A full int means that exec failed: the child is about to exit and is reaped here. On
  // end-of-file the new program is running, and its pid is returned without waiting for it.
  if (n == static_cast<ssize_t>(sizeof err)) {
    waitpid(pid, nullptr, 0);
    return fail("failed to start " + executable.string() + ": " + std::strerror(err));
  }
  return pid;
}

std::string restart_handover(pid_t previous) { return std::string(kRestartAfter) + "=" + std::to_string(previous); }

void wait_for_replaced_process(std::chrono::milliseconds limit) {
  const char* value = std::getenv(kRestartAfter);
  if (!value) return;
  // Text that is no number gives 0, which the check below drops along with pid 1 and this process
  // itself.
  long pid = std::strtol(value, nullptr, 10);
  ::unsetenv(kRestartAfter);  // not handed on to whatever this process starts
  if (pid <= 1 || pid == ::getpid()) return;
#ifdef __linux__
  // The descriptor stays tied to this one process, so a later reuse of the number cannot prolong
  // the wait. It is negative when the process is already gone or the call is unsupported.
  int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
  int fd = -1;
#endif
  if (fd >= 0) {
    pollfd ended{fd, POLLIN, 0};  // readable once the process has ended
    while (::poll(&ended, 1, static_cast<int>(limit.count())) < 0 && errno == EINTR) {
    }
    ::close(fd);
    return;
  }
  // Without pidfd_open (kernels before 5.3, macOS): ask until it is gone.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (::kill(static_cast<pid_t>(pid), 0) == 0 && std::chrono::steady_clock::now() < deadline) ::usleep(20000);
}

Result<void> register_process_facility(App& app) {
  app.commands().add("process.exit", Access::Granted, [&app](const Invocation& call, Reply reply) {
    // Read as 64 bits so that a value such as 2147483648 is refused by the range check instead of
    // wrapping into another exit status.
    auto code = arg_i64(call, "code");
    if (!code) return reply.reject(code.error().message);
    if (*code < std::numeric_limits<int>::min() || *code > std::numeric_limits<int>::max())
      return reply.reject("invalid args `code` for command `" + call.command + "`: invalid value: integer `" +
                          std::to_string(*code) + "`, expected i32");
    // Answers before the exit is posted to the shell, so the caller's reply does not depend on how
    // the shutdown goes.
    reply.resolve(nullptr);
    app.shell().post([&app, status = static_cast<int>(*code)] { app.exit(status); });
  });

  app.commands().add("process.restart", Access::Granted, [&app](const Invocation&, Reply reply) {
    app.shell().post([&app, reply] {
      Launch l = launch();
      // Works from the recorded launch path and reads Info.plist at this moment, so after an
      // update the restart follows the name in the new bundle.
      auto exe = restart_executable(l.executable, read_text_file);
      if (!exe) return reply.reject("failed to restart: " + exe.error().message);
      // Checked before spawning so that a missing or non-executable file gets a plain message;
      // spawn_detached still reports an exec that fails later.
      if (exe->empty() || ::access(exe->c_str(), X_OK) != 0)
        return reply.reject("failed to restart: " + exe->string() + " is not an executable file");
      // The new program first (it waits for this process to end), the
      // clean-up only once it runs: a program that cannot start leaves the
      // application running as it was, shortcut and exit save included.
      auto pid = spawn_detached(*exe, l.args, {restart_handover(::getpid())});
      if (!pid) return reply.reject("failed to restart: " + pid.error().message);
      app.run_exit_tasks();
      reply.resolve(nullptr);
      app.exit(0);
    });
  });
  return {};
}

}  // namespace vl
