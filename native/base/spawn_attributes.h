// posix_spawn attributes for a child that must not inherit this process's
// signal set-up: nothing blocked, every signal at its default action (the
// shell's libraries ignore or handle some, SIGPIPE among them).
//
//   SpawnAttributes attr;
//   posix_spawn(&pid, path, &actions, attr.get(), argv, environ);
#pragma once

#include <spawn.h>

namespace vl {

class SpawnAttributes {
 public:
  // `extra_flags` are added to POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF.
  explicit SpawnAttributes(short extra_flags = 0);
  ~SpawnAttributes();
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  [[nodiscard]] const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

}  // namespace vl
