#include "quickadd/shortcut.h"

#include <gtest/gtest.h>
// The X headers define macros (None, Bool, ...) that gtest's own names clash with: after it.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/paths.h"
#include "core/app_test_harness.h"
#include "core/facilities.h"
#include "core/store.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using platform::KeyChord;
using platform::KeyEvent;
using platform::KeyState;

// --- the facility over a recording backend ----------------------------------------

class RecordingHotkeys final : public platform::GlobalHotkeys {
 public:
  explicit RecordingHotkeys(std::vector<std::string>& calls) : calls_(calls) {}
  Result<void> grab(const KeyChord& chord, Handler) override {
    calls_.push_back("grab " + std::to_string(chord.modifiers) + " " + chord.code);
    if (chord.code == "KeyX") return fail("Unable to register hotkey: XGrabKey failed for KeyX");
    return {};
  }
  void ungrab(const KeyChord& chord) override { calls_.push_back("ungrab " + chord.code); }
  void ungrab_all() override { calls_.push_back("ungrab_all"); }

 private:
  std::vector<std::string>& calls_;
};

TEST(GlobalShortcutFacility, ParsesThenGrabsAndPassesTheirErrorsOn) {
  std::vector<std::string> calls;
  GlobalShortcutFacility facility(std::make_unique<RecordingHotkeys>(calls),
                                  AcceleratorSyntax{KeyConvention::Linux, "https://t.example"});
  EXPECT_TRUE(facility.register_accelerator("CmdOrCtrl+Shift+T", nullptr));
  auto refused = facility.register_accelerator("Alt+X", nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Unable to register hotkey: XGrabKey failed for KeyX");
  auto bad = facility.register_accelerator("Alt++X", nullptr);  // never reaches the window system
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Found empty token while parsing hotkey: Alt++X");
  facility.unregister_all();
  EXPECT_EQ(calls, (std::vector<std::string>{"grab 3 KeyT", "grab 4 KeyX", "ungrab_all"}));
}

TEST(GlobalShortcutFacility, RefusesTypingWithoutTouchingTheWindowSystem) {
  std::vector<std::string> calls;
  const GlobalShortcutFacility facility(std::make_unique<RecordingHotkeys>(calls),
                                        AcceleratorSyntax{KeyConvention::Linux, "https://t.example"});
  EXPECT_FALSE(facility.refuse_typing("Shift+K"));
  EXPECT_FALSE(facility.refuse_typing("k"));
  EXPECT_TRUE(facility.refuse_typing("Super+Shift+K"));
  EXPECT_TRUE(facility.refuse_typing("F5"));
  EXPECT_TRUE(facility.refuse_typing("Alt++K"));  // a parse error is for registering to report
  EXPECT_TRUE(calls.empty());
}

TEST(QuickAddShortcut, FallbackLineQuotesTheTextAndTheError) {
  EXPECT_EQ(
      shortcut_fallback_message("Nope+Z", "Couldn't recognize \"Nope\" as a valid key"),
      "Quick-add shortcut 'Nope+Z' failed to register (Couldn't recognize \"Nope\" as a valid key); using default");
}

// --- the saved accelerator ---------------------------------------------------------

TEST(QuickAddShortcut, StartUpUsesTheSavedStringOrTheDefault) {
  struct Case {
    const char* file;  // content of settings.json, or nullptr for no file
    std::string expected;
  };
  const std::vector<Case> cases = {
      {nullptr, kDefaultQuickAddShortcut},
      {R"({"quick_add_shortcut": "Alt+Space"})", "Alt+Space"},
      {R"({"quick_add_shortcut": "Nope+Z"})", "Nope+Z"},  // the text is used as it is; registering decides
      {R"({"quick_add_shortcut": ""})", ""},              // an empty string is a string
      {R"({"quick_add_shortcut": 5})", kDefaultQuickAddShortcut},
      {R"({"quick_add_shortcut": true})", kDefaultQuickAddShortcut},
      {R"({"quick_add_shortcut": null})", kDefaultQuickAddShortcut},
      {R"({"other": "Alt+Space"})", kDefaultQuickAddShortcut},
      {R"(["Alt+Space"])", kDefaultQuickAddShortcut},
      {R"({"quick_add_shortcut": "Alt+Sp)", kDefaultQuickAddShortcut},  // damaged
  };
  char tmpl[] = "/tmp/vl-shortcut-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl;
  int n = 0;
  for (const auto& c : cases) {
    const fs::path dir = root / std::to_string(n++);
    fs::create_directories(dir);
    if (c.file) std::ofstream(dir / "settings.json") << c.file;
    StoreRegistry stores(dir);
    EXPECT_EQ(saved_quick_add_shortcut(stores), c.expected) << (c.file ? c.file : "(no file)");
  }
  fs::remove_all(root);
}

// --- changing the shortcut -----------------------------------------------------------

// An application whose data folder cannot be written (a file stands where its
// parent folder should be: tests may run as root, which ignores permissions),
// with the global-shortcut facility over a recording backend.
class ShortcutChange : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vl-shortcut-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    std::ofstream(tmp_ / "blocker").put('\n');
    setenv("XDG_DATA_HOME", (tmp_ / (writable_ ? "share" : "blocker")).c_str(), 1);
    Config config;
    config.identifier = "dev.velbrook.companion";
    harness_ = std::make_unique<testing::FacilityHarness>(config);
    unsetenv("XDG_DATA_HOME");
    install_global_shortcut_facility(
        app(), std::make_unique<GlobalShortcutFacility>(std::make_unique<RecordingHotkeys>(calls_),
                                                        AcceleratorSyntax{KeyConvention::Linux, "https://t.example"}));
  }
  void TearDown() override {
    app().run_exit_tasks();  // releases the facility and its recording
    fs::remove_all(tmp_);
  }

  App& app() { return harness_->app; }
  std::optional<json> saved() { return (*app().stores().open(kSettingsFile))->get(kShortcutKey); }

  bool writable_ = false;
  fs::path tmp_;
  std::unique_ptr<testing::FacilityHarness> harness_;
  std::vector<std::string> calls_;
};

TEST_F(ShortcutChange, AChangeThatCannotBeSavedGivesThePreviousShortcutBack) {
  ASSERT_TRUE(apply_quick_add_shortcut(app(), kDefaultQuickAddShortcut));
  calls_.clear();
  auto changed = set_quick_add_shortcut(app(), "Alt+Space");
  ASSERT_FALSE(changed);
  EXPECT_TRUE(changed.error().message.starts_with("failed to save store ")) << changed.error().message;
  EXPECT_EQ(calls_, (std::vector<std::string>{"ungrab_all", "grab 4 Space", "ungrab_all", "grab 3 KeyT"}));
  EXPECT_FALSE(saved());  // what the settings screen reads is unchanged too

  // With no shortcut before (even the default could not be registered), none after.
  ASSERT_FALSE(apply_quick_add_shortcut(app(), "Alt+X"));
  calls_.clear();
  ASSERT_FALSE(set_quick_add_shortcut(app(), "Alt+Space"));
  EXPECT_EQ(calls_, (std::vector<std::string>{"ungrab_all", "grab 4 Space", "ungrab_all"}));
}

class SavedShortcutChange : public ShortcutChange {
 protected:
  void SetUp() override {
    writable_ = true;
    ShortcutChange::SetUp();
  }
};

TEST_F(SavedShortcutChange, ASavedChangeKeepsTheNewShortcut) {
  ASSERT_TRUE(apply_quick_add_shortcut(app(), kDefaultQuickAddShortcut));
  calls_.clear();
  ASSERT_TRUE(set_quick_add_shortcut(app(), "Alt+Space"));
  EXPECT_EQ(calls_, (std::vector<std::string>{"ungrab_all", "grab 4 Space"}));
  EXPECT_EQ(saved(), json("Alt+Space"));
  EXPECT_EQ(read_text_file(tmp_ / "share" / "dev.velbrook.companion" / "settings.json"),
            "{\n  \"quick_add_shortcut\": \"Alt+Space\"\n}");
}

TEST_F(SavedShortcutChange, ASavedShortcutThatWouldTakeTypingGivesWayToTheDefaultAndSaysWhy) {
  // From a settings file written before such shortcuts were refused.
  const fs::path folder = tmp_ / "share" / "dev.velbrook.companion";
  fs::create_directories(folder);
  std::ofstream(folder / "settings.json") << R"({"quick_add_shortcut": "Shift+K"})";
  ::testing::internal::CaptureStderr();
  register_saved_quick_add_shortcut(app());
  const std::string line = ::testing::internal::GetCapturedStderr();
  auto refusal = GlobalShortcutFacility(std::make_unique<RecordingHotkeys>(calls_),
                                        AcceleratorSyntax{KeyConvention::Linux, "https://t.example"})
                     .refuse_typing("Shift+K");
  ASSERT_FALSE(refusal);
  EXPECT_EQ(line, shortcut_fallback_message("Shift+K", refusal.error().message) + "\n");
  EXPECT_EQ(calls_, (std::vector<std::string>{"ungrab_all", "grab 3 KeyT"}));  // Shift+K never grabbed
  EXPECT_EQ(quick_add_shortcut_in_effect(), kDefaultQuickAddShortcut);         // what the settings screen shows
  EXPECT_EQ(saved(), json("Shift+K"));  // the file keeps it until the user sets another
}

// --- the X11 backend, on the test display ------------------------------------------

class X11Hotkeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no X display";
    other_ = XOpenDisplay(nullptr);
    ASSERT_NE(other_, nullptr);
    hotkeys_ = platform::make_global_hotkeys();
  }
  void TearDown() override {
    hotkeys_.reset();
    if (other_) XCloseDisplay(other_);
  }

  // Another client's grab, as another application's shortcut; true if the server accepted it.
  bool other_grabs(KeySym sym, unsigned mods) {
    static int error = 0;
    error = 0;
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
      error = e->error_code;
      return 0;
    });
    XGrabKey(other_, XKeysymToKeycode(other_, sym), mods, DefaultRootWindow(other_), False, GrabModeAsync,
             GrabModeAsync);
    XSync(other_, False);
    XSetErrorHandler(previous);
    return error == 0;
  }
  void other_ungrabs(KeySym sym, unsigned mods) {
    XUngrabKey(other_, XKeysymToKeycode(other_, sym), mods, DefaultRootWindow(other_));
    XSync(other_, False);
  }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(other_, XKeysymToKeycode(other_, sym), down, CurrentTime);
    XSync(other_, False);
  }
  // Lets every event the server has for this process reach its handlers.
  void drain() {
    gdk_display_sync(gdk_display_get_default());
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  // Runs the main loop until `done` or two seconds have passed.
  template <class F>
  bool spin_until(F done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
    return done();
  }

  Display* other_ = nullptr;
  std::unique_ptr<platform::GlobalHotkeys> hotkeys_;
};

TEST_F(X11Hotkeys, EveryKeyTheParserKnowsCanBeGrabbed) {
  const AcceleratorSyntax syntax{KeyConvention::Linux, ""};
  std::vector<std::string> names = {"A", "Z", "0", "9", "Num0", "Num9", "F1", "F12", "F13", "F24"};
  for (const char* n : {"Backquote",
                        "Backslash",
                        "BracketLeft",
                        "BracketRight",
                        "Comma",
                        "Equal",
                        "Minus",
                        "Period",
                        "Quote",
                        "Semicolon",
                        "Slash",
                        "Backspace",
                        "CapsLock",
                        "Enter",
                        "Space",
                        "Tab",
                        "Delete",
                        "End",
                        "Home",
                        "Insert",
                        "PageDown",
                        "PageUp",
                        "PrintScreen",
                        "ScrollLock",
                        "Pause",
                        "Escape",
                        "Up",
                        "Down",
                        "Left",
                        "Right",
                        "NumLock",
                        "NumAdd",
                        "NumDecimal",
                        "NumDivide",
                        "NumEnter",
                        "NumEqual",
                        "NumMultiply",
                        "NumSubtract",
                        "VolumeUp",
                        "VolumeDown",
                        "VolumeMute",
                        "MediaPlay",
                        "MediaPause",
                        "MediaPlayPause",
                        "MediaStop",
                        "MediaTrackNext",
                        "MediaTrackPrev"})
    names.push_back(n);
  for (const auto& name : names) {
    auto chord = parse_accelerator("Ctrl+Alt+Shift+Super+" + name, syntax);
    ASSERT_TRUE(chord) << name;
    auto r = hotkeys_->grab(*chord, [](const KeyEvent&) {});
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().message);
  }
  hotkeys_->ungrab_all();
  // Everything was released: another client may now take one of them.
  EXPECT_TRUE(other_grabs(XK_a, ControlMask | Mod1Mask | ShiftMask | Mod4Mask));
  other_ungrabs(XK_a, ControlMask | Mod1Mask | ShiftMask | Mod4Mask);
}

TEST_F(X11Hotkeys, ACombinationHeldElsewhereIsRefusedAndLeavesNothingGrabbed) {
  // The other client holds only the Caps Lock variant: the plain variant is
  // grabbed first, then the refusal must release it again.
  ASSERT_TRUE(other_grabs(XK_k, ControlMask | Mod1Mask | LockMask));
  auto r = hotkeys_->grab(KeyChord{platform::kControl | platform::kAlt, "KeyK"}, [](const KeyEvent&) {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Unable to register hotkey: XGrabKey failed for KeyK");
  EXPECT_TRUE(other_grabs(XK_k, ControlMask | Mod1Mask));
  other_ungrabs(XK_k, ControlMask | Mod1Mask);
  other_ungrabs(XK_k, ControlMask | Mod1Mask | LockMask);
  // Once free, the same combination registers.
  EXPECT_TRUE(hotkeys_->grab(KeyChord{platform::kControl | platform::kAlt, "KeyK"}, [](const KeyEvent&) {}));
}

TEST_F(X11Hotkeys, APressReachesTheHandlerAndGivesTheKeyboardBack) {
  std::vector<KeyEvent> seen;
  ASSERT_TRUE(hotkeys_->grab(KeyChord{platform::kControl | platform::kShift, "KeyJ"},
                             [&](const KeyEvent& e) { seen.push_back(e); }));
  key(XK_Control_L, true);
  key(XK_Shift_L, true);
  key(XK_j, true);
  ASSERT_TRUE(spin_until([&] { return seen.size() == 1; }));
  EXPECT_EQ(seen[0].state, KeyState::Pressed);
  EXPECT_NE(seen[0].time, 0u);
  // The keys are still down, yet the keyboard is free again: the press did
  // not leave the grab active until the release.
  drain();
  EXPECT_EQ(XGrabKeyboard(other_, DefaultRootWindow(other_), False, GrabModeAsync, GrabModeAsync, CurrentTime),
            GrabSuccess);
  XUngrabKeyboard(other_, CurrentTime);
  key(XK_j, false);
  key(XK_Shift_L, false);
  key(XK_Control_L, false);

  // Without its modifiers the key is not the shortcut.
  key(XK_j, true);
  key(XK_j, false);
  drain();
  EXPECT_EQ(seen.size(), 1u);

  // Caps Lock on: still the shortcut.
  key(XK_Caps_Lock, true);
  key(XK_Caps_Lock, false);
  key(XK_Control_L, true);
  key(XK_Shift_L, true);
  key(XK_j, true);
  key(XK_j, false);
  key(XK_Shift_L, false);
  key(XK_Control_L, false);
  key(XK_Caps_Lock, true);
  key(XK_Caps_Lock, false);
  EXPECT_TRUE(spin_until([&] { return seen.size() == 2; }));
}

}  // namespace
}  // namespace vl
