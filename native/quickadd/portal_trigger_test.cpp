// Accelerators as the desktop portal is asked to bind them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/hotkeys_linux.h"
#include "quickadd/accelerator.h"

namespace vl::platform {
namespace {

// Under this convention CommandOrControl becomes CTRL in the trigger.
const AcceleratorSyntax kLinux{KeyConvention::Linux, "https://tracker.example/issues"};

// The trigger lists modifiers as CTRL, ALT, SHIFT, LOGO whatever order they were typed in. Letters
// come out in lower case even with Shift, and other keys take their X keysym names, so PageDown
// becomes "Next" and Enter becomes "Return".
TEST(PortalTrigger, AcceleratorsBecomeShortcutTriggers) {
  struct Case {
    std::string accelerator;
    std::string trigger;
  };
  const std::vector<Case> cases = {
      {"CommandOrControl+Shift+T", "CTRL+SHIFT+t"},
      {"Shift+Control+KeyT", "CTRL+SHIFT+t"},  // modifiers in the trigger's own order
      {"Super+Alt+Control+Shift+5", "CTRL+ALT+SHIFT+LOGO+5"},
      {"Alt+Space", "ALT+space"},
      {"F5", "F5"},
      {"Control+F24", "CTRL+F24"},
      {"Alt+Up", "ALT+Up"},
      {"Alt+PageDown", "ALT+Next"},
      {"Control+'", "CTRL+apostrophe"},
      {"Control+`", "CTRL+grave"},
      {"Control+Enter", "CTRL+Return"},
      {"Control+Backspace", "CTRL+BackSpace"},
      {"Control+Num7", "CTRL+KP_7"},
      {"Control+NumpadAdd", "CTRL+KP_Add"},
      {"VolumeMute", "XF86AudioMute"},
      {"MediaPlayPause", "XF86AudioPlay"},
      {"Alt+MediaTrackPrevious", "ALT+XF86AudioPrev"},
  };
  for (const auto& c : cases) {
    auto chord = parse_accelerator(c.accelerator, kLinux);
    // A text the parser refuses ends the test here, before the chord is dereferenced.
    ASSERT_TRUE(chord) << c.accelerator;
    auto trigger = portal_trigger(*chord);
    ASSERT_TRUE(trigger) << c.accelerator << ": " << trigger.error().message;
    EXPECT_EQ(*trigger, c.trigger) << c.accelerator;
  }
}

// Builds the chords by hand because the parser refuses names such as "F25" and "KeyTT" and could
// not deliver them.
TEST(PortalTrigger, KeysWithoutAShortcutNameAreRefusedNotGuessed) {
  // Codes no accelerator names: the trigger would bind some other key.
  for (const char* code : {"F25", "IntlBackslash", "Fn", "KeyTT", "Digit", ""}) {
    auto trigger = portal_trigger(KeyChord{kControl, code});
    // The value is streamed only when the assertion fails, which is when trigger holds one.
    ASSERT_FALSE(trigger) << code << " gave " << *trigger;
    EXPECT_EQ(trigger.error().message,
              std::string("Unable to register hotkey: the desktop's shortcuts have no name for ") + code);
  }
}

}  // namespace
}  // namespace vl::platform
