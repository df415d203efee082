// On a Mac: the table of declared types against the real runtime. Each
// method's encoding, as the system's own classes and protocols report it,
// must be the one the table (and so the recording runtime's checks) holds.
#include <gtest/gtest.h>

#include "platform/macos/objc.h"
#include "platform/macos/testing/declared.h"
#include "platform/panel.h"

namespace vl::objc::testing {
namespace {

std::string real_types(const Declared& d) {
  SEL sel = sel_registerName(std::string(d.name).c_str());
  std::string owner(d.owner);
  if (d.kind == Owner::Protocol) {
    Protocol* p = objc_getProtocol(owner.c_str());
    if (!p) return "no protocol " + owner;
    for (BOOL required : {YES, NO}) {
      objc_method_description m = protocol_getMethodDescription(p, sel, required, YES);
      if (m.types) return m.types;
    }
    return "not in protocol " + owner;
  }
  Class cls = objc_getClass(owner.c_str());
  if (!cls) return "no class " + owner;
  Method m = d.kind == Owner::Class ? class_getClassMethod(cls, sel) : class_getInstanceMethod(cls, sel);
  if (!m) return "no method on " + owner;
  const char* types = method_getTypeEncoding(m);
  return types ? types : "no encoding";
}

TEST(DeclaredTypesOnThisMac, MatchTheRuntimesEncodings) {
  ASSERT_TRUE(platform::prepare_panels());  // the application's own classes
  int checked = 0;
  for (const auto& d : declared_methods()) {
    if (d.kind == Owner::Function) continue;  // C prototypes: the compiler checks them against the SDK here
    // Classes their services declare when they start (the notification
    // delegate needs the application's bundle, the menu's target the status
    // bar): the delegate's methods are its protocol's, checked above.
    if (d.kind == Owner::Own && (d.owner == "VLNotifDelegate" || d.owner == "VLTrayTarget")) continue;
    std::string real = real_types(d);
    EXPECT_EQ(normalized_types(real), normalized_types(d.types)) << d.owner << " " << d.name << ": " << real;
    ++checked;
  }
  EXPECT_GT(checked, 100);
}

}  // namespace
}  // namespace vl::objc::testing
