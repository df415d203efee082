// Global shortcuts on macOS against the recording runtime: the key-code and
// modifier mapping against Apple's published values, the registration of the
// default shortcut, a refused registration and replacing a shortcut.
#include "platform/hotkeys.h"
#include "fixture.h"
#include "platform/macos/carbon.h"
#include "quickadd/accelerator.h"

namespace vl::objc::testing {
namespace {

using platform::kAlt;
using platform::kControl;
using platform::kShift;
using platform::kSuper;
using ::testing::ElementsAre;

// kVK_* and the modifier masks as HIToolbox/Events.h publishes them.
TEST(MacKeyCodes, FollowApplesVirtualKeyCodesAndModifierMasks) {
  // An empty key means mac_key_code must find no code at all. The optional is needed because zero
  // is a real code: KeyA is 0x00, so a plain number could not tell A from a missing key.
  struct Case {
    const char* code;
    std::optional<UInt32> key;
  };
  const Case cases[] = {
      {"KeyA", 0x00},
      {"KeyT", 0x11},
      {"KeyZ", 0x06},
      {"KeyQ", 0x0C},
      {"Digit0", 0x1D},
      {"Digit1", 0x12},
      {"Digit5", 0x17},
      {"Digit9", 0x19},
      {"Space", 0x31},
      {"Enter", 0x24},
      {"Tab", 0x30},
      {"Escape", 0x35},
      {"Backspace", 0x33},
      {"Delete", 0x75},
      {"ArrowLeft", 0x7B},
      {"ArrowRight", 0x7C},
      {"ArrowDown", 0x7D},
      {"ArrowUp", 0x7E},
      {"F1", 0x7A},
      {"F2", 0x78},
      {"F4", 0x76},
      {"F12", 0x6F},
      {"F13", 0x69},
      {"F19", 0x50},
      {"F20", 0x5A},
      {"Numpad0", 0x52},
      {"Numpad9", 0x5C},
      {"NumpadEnter", 0x4C},
      {"Backquote", 0x32},
      {"AudioVolumeMute", 0x4A},
      {"F21", std::nullopt},
      {"F24", std::nullopt},
      {"MediaPlayPause", std::nullopt},
      {"PrintScreen", std::nullopt},
  };
  // Every row fails at this same line, so the code name is streamed to show which one broke.
  for (const auto& c : cases) EXPECT_EQ(platform::mac_key_code(c.code), c.key) << c.code;

  EXPECT_EQ(platform::carbon_modifiers(kSuper), 256u);     // cmdKey
  EXPECT_EQ(platform::carbon_modifiers(kShift), 512u);     // shiftKey
  EXPECT_EQ(platform::carbon_modifiers(kAlt), 2048u);      // optionKey
  EXPECT_EQ(platform::carbon_modifiers(kControl), 4096u);  // controlKey
  // Each modifier has its own bit, so a combination is the plain sum of its masks, here 6912, and
  // the order of the flags cannot matter.
  EXPECT_EQ(platform::carbon_modifiers(kSuper | kShift | kAlt | kControl), 256u + 512u + 2048u + 4096u);
}

using MacHotkeys = MacTest;

TEST_F(MacHotkeys, TheDefaultShortcutIsCommandShiftTAndReachesItsHandler) {
  ASSERT_EQ(platform::key_convention(), platform::KeyConvention::MacOS);
  // The convention is asserted first because CommandOrControl is resolved by it. Here it must
  // become Command, which gives the 256 in the 768 (256 + 512) expected below.
  auto chord = parse_accelerator("CommandOrControl+Shift+T", {platform::key_convention(), ""});
  ASSERT_TRUE(chord);
  auto hotkeys = platform::make_global_hotkeys();
  std::vector<platform::KeyState> events;
  // The handler writes into a local vector by reference, so the grab has to end while that vector
  // still exists, as the reset at the end of the test ensures.
  ASSERT_TRUE(hotkeys->grab(*chord, [&](const platform::KeyEvent& e) { events.push_back(e.state); }));
  EXPECT_GE(rt.event_handlers_installed(), 1);
  // The T key (kVK_ANSI_T, 17) with cmdKey | shiftKey (768).
  EXPECT_EQ(rt.carbon_calls().back(), "RegisterEventHotKey 17 768 {VLBK 1} 0");
  // Modifiers must match exactly: 256 lacks the shift bit 512, so the press is not taken and adds
  // nothing to the events checked below.
  EXPECT_FALSE(rt.press_hot_key(0x11, 256));  // Command+T alone is not ours
  // With the third argument true, one call delivers the press and then the release, hence two
  // events.
  EXPECT_TRUE(rt.press_hot_key(0x11, 768, true));
  EXPECT_THAT(events, ElementsAre(platform::KeyState::Pressed, platform::KeyState::Released));

  hotkeys.reset();  // nothing stays registered behind the object
  EXPECT_EQ(rt.registered_hot_keys(), 0u);
}

TEST_F(MacHotkeys, ARefusedRegistrationSaysSoAndLeavesNothingRegistered) {
  auto hotkeys = platform::make_global_hotkeys();
  // This has to come before the grab, since it affects the next registration.
  rt.refuse_next_hot_key(-9878);  // eventHotKeyExistsErr: another application holds it
  auto refused = hotkeys->grab({kSuper | kShift, "KeyT"}, [](const platform::KeyEvent&) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Unable to register hotkey: RegisterEventHotKey failed for KeyT");
  EXPECT_EQ(rt.registered_hot_keys(), 0u);
  hotkeys->ungrab_all();  // nothing to unregister: no call for a key never registered

  // F24 has no entry in the key-code mapping, so this grab fails for a different reason than the
  // one above and its message says so.
  auto no_key = hotkeys->grab({kSuper, "F24"}, [](const platform::KeyEvent&) {});
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error().message, "Unable to register hotkey: a Mac keyboard has no key F24");
  EXPECT_EQ(rt.registered_hot_keys(), 0u);
}

TEST_F(MacHotkeys, GrabbingAChordAgainReplacesItsHandlerAndUngrabReleasesIt) {
  auto hotkeys = platform::make_global_hotkeys();
  int first = 0, second = 0;
  ASSERT_TRUE(hotkeys->grab({kSuper | kShift, "KeyT"}, [&](const platform::KeyEvent&) { ++first; }));
  ASSERT_TRUE(hotkeys->grab({kSuper | kShift, "KeyT"}, [&](const platform::KeyEvent&) { ++second; }));
  ASSERT_TRUE(hotkeys->grab({kSuper | kAlt, "Space"}, [](const platform::KeyEvent&) {}));
  // Three grabs but two distinct chords: the second grab took the place of the first, so the count
  // is 2.
  EXPECT_EQ(rt.registered_hot_keys(), 2u);
  EXPECT_TRUE(rt.press_hot_key(0x11, 768));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  // A shortcut is released by an equal chord value; the caller keeps no handle from grab.
  hotkeys->ungrab({kSuper | kShift, "KeyT"});
  EXPECT_FALSE(rt.press_hot_key(0x11, 768));
  EXPECT_EQ(rt.registered_hot_keys(), 1u);
  auto calls = rt.carbon_calls();
  // The last five calls show the order: the old registration is dropped before its replacement is
  // made, and ids go on to 2 and 3 instead of reusing 1. Space is 49 (0x31) and 2304 is 256 +
  // 2048, Command with Option.
  EXPECT_THAT(std::vector<std::string>(calls.end() - 5, calls.end()),
              ElementsAre("RegisterEventHotKey 17 768 {VLBK 1} 0", "UnregisterEventHotKey {VLBK 1}",
                          "RegisterEventHotKey 17 768 {VLBK 2} 0", "RegisterEventHotKey 49 2304 {VLBK 3} 0",
                          "UnregisterEventHotKey {VLBK 2}"));
}

}  // namespace
}  // namespace vl::objc::testing
