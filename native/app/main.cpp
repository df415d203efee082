#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#include "app/startup.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // glibc's allocator gives each thread that allocates an arena of its own
  // and keeps their touched pages for good; the shell's threads (the store's,
  // the keyring's, one per command that waits) allocate little, so one arena
  // serves them all. A fixed trim threshold gives freed memory at the top of
  // the heap back to the system (by default the threshold grows to twice the
  // largest block ever freed).
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
#endif
  return vl::run(argc, argv);
}
