// Starting the system opener (xdg-open, /usr/bin/open) without a shell.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/spawn_attributes.h"
#include "platform/notifications.h"

// Runs a program straight from an argument vector and blocks until it ends, giving its exit
// status, or an error when it cannot be started or waited for.
extern char** environ;

namespace vl::platform {

Result<int> run_opener(const SystemOpener& opener, const std::vector<std::string>& args) {
  std::string program(opener.program);
  // Holds bare pointers into program and copies, so both must outlive the spawn; copies is filled
  // before its addresses are taken.
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> copies(args);
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Actions run in the order added, so 1 already points at /dev/null when 2 duplicates it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  SpawnAttributes attr(&actions, Descriptors::StandardOnly);  // the opener inherits nothing of ours
  pid_t pid = 0;
  int rc = opener.search == SearchPath::Yes
               ? posix_spawnp(&pid, program.c_str(), &actions, attr.get(), argv.data(), environ)
               : posix_spawn(&pid, program.c_str(), &actions, attr.get(), argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The spawn calls return the error number itself, so errno is not consulted here.
  if (rc != 0) return fail("cannot start " + program + ": " + std::strerror(rc));

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(std::string("waiting for the opener: ") + std::strerror(errno));
  }
  // Death by signal 9 gives 137, as a shell reports it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace vl::platform
