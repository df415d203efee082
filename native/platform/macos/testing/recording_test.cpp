// The recording runtime's type checks: every selector the backend declares
// matches Apple's declaration in the table, and a mistyped message or method
// is caught.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "platform/macos/messages.h"
#include "platform/macos/testing/declared.h"
#include "platform/macos/testing/recording.h"

namespace vl::objc::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A selector name can appear in the table under several owners with different types, so the
// normalized encodings are gathered in a set and the backend's encoding has to equal one of them.
// Function entries are skipped because they are not methods.
TEST(DeclaredTypes, EveryMessageOfTheBackendHasApplesTypes) {
  const auto& declared = Recording::declared_selectors();
  // Without this bound an empty registry would let the loop pass with nothing checked.
  ASSERT_GT(declared.size(), 80u);  // messages.h and the backend's own constants
  for (const auto& [name, types] : declared) {
    std::set<std::string> found;
    for (const auto& d : declared_methods())
      if (d.kind != Owner::Function && d.name == name) found.insert(normalized_types(d.types));
    EXPECT_FALSE(found.empty()) << name << " is not in the table";
    EXPECT_TRUE(found.count(std::string(types))) << name << " is sent as " << types;
  }
}

TEST(DeclaredTypes, EncodingsFollowTheCxxTypes) {
  EXPECT_EQ(msg::setStyleMask.types, "v@:Q");
  EXPECT_EQ(msg::setLevel.types, "v@:q");
  EXPECT_EQ(msg::setActivationPolicy.types, "B@:q");
  EXPECT_EQ(msg::UTF8String.types, "r*@:");
  EXPECT_EQ(msg::initWithContentRect.types, "@@:{CGRect={CGPoint=dd}{CGSize=dd}}QQB");
  EXPECT_EQ(msg::evaluateJavaScript.types, "v@:@@?");
  // Raw encodings also carry a frame size, argument offsets and qualifiers: here V, 16, 0 and 8
  // drop out and v@: remains.
  EXPECT_EQ(normalized_types("Vv16@0:8"), "v@:");
  EXPECT_EQ(normalized_types("@48@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16Q48Q56B64"),
            "@@:{CGRect={CGPoint=dd}{CGSize=dd}}QQB");
}

class RecordingRuntime : public ::testing::Test {
 protected:
  // All tests share the one recording, so each starts from a reset; the last test, for one,
  // removes NSObject, which the Probe test needs.
  void SetUp() override { rt.reset(); }
  Recording& rt = Recording::get();
};

TEST_F(RecordingRuntime, AMistypedMessageIsAViolation) {
  id window = msg::alloc(as_id(objc_getClass("NSWindow")));
  const Msg<void(int)> with_an_int{"setStyleMask:"};  // what a deduced send would do with 128
  with_an_int(window, 128);
  const Msg<void(id)> unknown{"setNoSuchThing:"};
  unknown(window, nullptr);
  msg::setStyleMask(window, 128);
  // The first colon belongs to the selector, the second is the separator. The correctly typed
  // third send adds no entry.
  EXPECT_THAT(rt.violations(), ElementsAre("NSWindow setStyleMask:: sent as v@:i, declared v@:Q",
                                           "NSWindow setNoSuchThing:: not declared for this receiver"));
  // Mistyped and undeclared sends are still recorded, in order.
  EXPECT_THAT(rt.sent_to(window), ElementsAre("setStyleMask: 128", "setNoSuchThing: nil", "setStyleMask: 128"));
}

void wrong_key_method(id, SEL, int) {}
void right_key_method(id, SEL, id) {}

TEST_F(RecordingRuntime, AMethodAddedWithOtherTypesThanItsProtocolIsAViolation) {
  Class cls = objc_allocateClassPair(objc_getClass("NSObject"), "Probe", 0);
  class_addProtocol(cls, objc_getProtocol("NSWindowDelegate"));
  // Adding succeeds despite the int argument; the mismatch shows only in the violations.
  EXPECT_TRUE(add_method<&wrong_key_method>(cls, "windowDidBecomeKey:"));
  EXPECT_TRUE(add_method<&right_key_method>(cls, "windowDidResignKey:"));
  EXPECT_THAT(rt.violations(), ElementsAre("Probe windowDidBecomeKey:: added as v@:i, declared v@:@"));
}

TEST_F(RecordingRuntime, ClassesProtocolsAndRegistrationCanBeMadeToFail) {
  rt.remove_class("NSObject");
  rt.remove_protocol("NSWindowDelegate");
  rt.refuse_class_pair("Refused");
  EXPECT_EQ(objc_getClass("NSObject"), nullptr);
  EXPECT_EQ(objc_getProtocol("NSWindowDelegate"), nullptr);
  // NSView is the parent because NSObject now looks up as null, so the refusal comes from the name
  // alone.
  EXPECT_EQ(objc_allocateClassPair(objc_getClass("NSView"), "Refused", 0), nullptr);
  EXPECT_NE(objc_getClass("NSView"), nullptr);
  // Failures requested by a test do not count as violations.
  EXPECT_THAT(rt.violations(), IsEmpty());
}

}  // namespace
}  // namespace vl::objc::testing
