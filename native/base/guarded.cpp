/*
 * Turns the exception being handled into text and writes failure lines to standard error.
 */
#include "base/guarded.h"

#include <exception>
#include <iostream>

#include "base/json_input.h"

namespace vl {

std::string exception_text() {
  try {
    // Rethrows the current exception to learn its type; with none active this would end the
    // process.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

std::string report_failure(std::string_view where, std::string_view what) noexcept {
  try {
    std::string line = valid_utf8(std::string(where) + " failed: " + std::string(what));
    std::cerr << line << std::endl;
    return line;
  } catch (...) {
    return "failed";  // out of memory: nothing better to say
  }
}

}  // namespace vl
