// The states that the crash-test child writes, one per step n: shared by the
// child and the test that checks the file after each kill.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace vl {

inline std::string store_crash_payload(std::uint64_t n) {
  // Lengths from 1 to ~6 KB, so that a torn write would change the text's
  // size; non-ASCII text so that the UTF-8 is checked too.
  static const char* const kWords[] = {"alpha", "Zoë", "✓done", "κλειδί", "x"};
  std::string out;
  std::size_t length = 1 + (n * 7919) % 6000;
  for (std::uint64_t i = n; out.size() < length; ++i) out += kWords[i % 5];
  return out + "#" + std::to_string(n);
}

inline nlohmann::json store_crash_state(std::uint64_t n) {
  return {{"n", n}, {"payload", store_crash_payload(n)}, {"list", {n, n + 1, n + 2}}};
}

}  // namespace vl
