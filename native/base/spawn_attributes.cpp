#include "base/spawn_attributes.h"

#include <unistd.h>

#include <csignal>

namespace vl {

namespace {

void default_signals(posix_spawnattr_t* attr, short extra_flags) {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(attr, &none);
  posix_spawnattr_setsigdefault(attr, &all);
  posix_spawnattr_setflags(attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags));
}

}  // namespace

SpawnAttributes::SpawnAttributes(posix_spawn_file_actions_t* actions, Descriptors /*keep: StandardOnly*/) {
  posix_spawnattr_init(&attr_);
#ifdef __APPLE__
  // macOS has no close-from action; the flag closes every descriptor the
  // actions do not name, so the standard ones are named.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) posix_spawn_file_actions_addinherit_np(actions, fd);
  default_signals(&attr_, POSIX_SPAWN_CLOEXEC_DEFAULT);
#else
  posix_spawn_file_actions_addclosefrom_np(actions, 3);
  default_signals(&attr_, 0);
#endif
}

SpawnAttributes::~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }

}  // namespace vl
