// posix_spawn attributes for a child that must not inherit this process's
// signal set-up: nothing blocked, every signal at its default action (the
// shell's libraries ignore or handle some, SIGPIPE among them); and, when
// asked, none of this process's descriptors beyond the standard three.
//
//   posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);   // the standard ones first
//   SpawnAttributes attr(&actions, Descriptors::StandardOnly);
//   posix_spawn(&pid, path, &actions, attr.get(), argv, environ);
#pragma once

#include <spawn.h>

namespace vl {

enum class Descriptors { StandardOnly };

class SpawnAttributes {
 public:
  // Adds to `actions`, after what it already holds, that the child keeps
  // descriptors 0-2 only (macOS: by the close-on-exec default flag; Linux: by
  // closing from 3 up).
  SpawnAttributes(posix_spawn_file_actions_t* actions, Descriptors keep);
  ~SpawnAttributes();
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  [[nodiscard]] const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

}  // namespace vl
