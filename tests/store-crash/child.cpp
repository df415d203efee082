// Keeps changing and saving one store until it is killed. The crash test
// kills it at random moments and checks that the file always holds one
// complete state.
//
//   vl_store_crash_child DIR    -> prints "ready N" (the state on disk), then saves N+1, N+2, ...
//                                  and prints "saved K" as soon as each save has returned
//
// State n is {"state": {"n": n, "payload": store_crash_payload(n)}}.
#include <cstdio>
#include <iostream>

#include "core/store.h"
#include "store_crash_state.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vl_store_crash_child DIR" << std::endl;
    return 2;
  }
  vl::StoreRegistry stores{std::filesystem::path(argv[1])};
  auto store = stores.open("state.json");
  if (!store) {
    std::cerr << store.error().message << std::endl;
    return 2;
  }
  std::uint64_t n = 0;
  if (auto state = (*store)->get("state"); state && state->is_object()) n = state->value("n", std::uint64_t{0});
  std::printf("ready %llu\n", static_cast<unsigned long long>(n));
  std::fflush(stdout);
  while (true) {
    ++n;
    (*store)->set("state", vl::store_crash_state(n));
    if (auto r = (*store)->save(); !r) {
      std::cerr << r.error().message << std::endl;
      return 3;
    }
    std::printf("saved %llu\n", static_cast<unsigned long long>(n));
    std::fflush(stdout);
  }
}
