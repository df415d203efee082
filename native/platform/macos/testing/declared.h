// The types Apple declares for every method and C function the macOS backend
// may use (AppKit, Foundation, WebKit, the Objective-C runtime, dispatch),
// written from Apple's published declarations. The recording runtime checks
// every message against it; on a Mac, a test checks the table itself against
// the real classes' method_getTypeEncoding.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vl::objc::testing {

enum class Owner {
  Instance,  // an instance method of the class `owner`
  Class,     // a class method of `owner`
  Protocol,  // a method of the protocol `owner` (optional or required)
  Own,       // a method of a class this application declares at run time
  Function,  // a C function; `types` is its C prototype as Apple declares it
};

struct Declared {
  Owner kind;
  std::string_view owner;
  std::string_view name;   // selector or function name
  std::string_view types;  // type encoding: return, self, _cmd, arguments
};

std::span<const Declared> declared_methods();

// The encoding with what does not change a call taken out: the offsets of
// method_getTypeEncoding and the qualifiers oneway (V), in/out/inout (n, o, N),
// bycopy (O), byref (R). The const qualifier (r) stays.
std::string normalized_types(std::string_view types);

}  // namespace vl::objc::testing
