// Helpers of the macOS backend over the Objective-C seam: strings, class
// lookup with the start-up messages of a missing class or protocol, and
// classes declared at run time.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/macos/objc.h"

namespace vl::objc {

// A new autoreleased NSString with the UTF-8 text.
id ns_string(std::string_view text);
// The UTF-8 text of an NSString ("" for nil).
std::string to_string(id ns_string);

// The class `name`, or the error "Class with name NAME could not be found".
[[nodiscard]] Result<Class> find_class(const char* name);
// The protocol `name`, or the error "Failed to get NAME protocol".
[[nodiscard]] Result<Protocol*> find_protocol(const char* name);

// Declares the class `name` once per process: a subclass of `superclass`
// conforming to `protocols`, whose members `add_members` adds before the
// class is registered. A class of that name that already exists is reused.
// Errors: the lookups above, or "Unable to register NAME class".
[[nodiscard]] Result<Class> declare_class(const char* name, const char* superclass,
                                          std::initializer_list<const char*> protocols,
                                          const std::function<bool(Class)>& add_members);

}  // namespace vl::objc
