/*
 * Wraps Objective-C runtime lookups so that a missing class or protocol comes back as an error
 * naming it, and converts text to and from NSString. Declaring a class builds on those lookups:
 * the superclass and protocols are resolved first, then the class is allocated, filled in and
 * registered.
 */
#include "platform/macos/cocoa.h"

#include <vector>

#include "platform/macos/messages.h"

namespace vl::objc {

id ns_string(std::string_view text) {
  std::string copy(text);  // NUL-terminated
  return msg::stringWithUTF8String(as_id(objc_getClass("NSString")), copy.c_str());
}

std::string to_string(id ns_string) {
  if (!ns_string) return {};
  const char* text = msg::UTF8String(ns_string);
  return text ? text : "";
}

Result<Class> find_class(const char* name) {
  if (Class cls = objc_getClass(name)) return cls;
  return fail(std::string("Class with name ") + name + " could not be found");
}

Result<Protocol*> find_protocol(const char* name) {
  if (Protocol* p = objc_getProtocol(name)) return p;
  return fail(std::string("Failed to get ") + name + " protocol");
}

Result<Class> declare_class(const char* name, const char* superclass, std::initializer_list<const char*> protocols,
                            const std::function<bool(Class)>& add_members) {
  // On reuse neither the superclass nor the protocols are looked up, and add_members does not run.
  if (Class existing = objc_getClass(name)) return existing;
  auto super = find_class(superclass);
  if (!super) return super.error();
  std::vector<Protocol*> adopted;
  for (const char* p : protocols) {
    auto found = find_protocol(p);
    if (!found) return found.error();
    adopted.push_back(*found);
  }
  Error unable = fail(std::string("Unable to register ") + name + " class");
  Class cls = objc_allocateClassPair(*super, name, 0);
  if (!cls) return unable;
  for (Protocol* p : adopted) class_addProtocol(cls, p);
  if (!add_members(cls)) return unable;
  // Comes last because instance variables cannot be added to a registered class.
  objc_registerClassPair(cls);
  return cls;
}

}  // namespace vl::objc
