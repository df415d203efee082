// The quick-add panel on macOS against the recording runtime: the
// conversion's messages in order, show_quick_add, the fallback path, the
// delegate's key changes reaching the log and the page, and the fatal
// start-up messages.
#include "platform/panel.h"
#include "core/facilities.h"
#include "fixture.h"
#include "quickadd/panel.h"

namespace vl::objc::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const std::string kShowEvent = R"(window.__VELBROOK__&&window.__VELBROOK__.__emit("quickadd:show",null);)";

class MacPanel : public MacTest {
 protected:
  // The shell with the shell facility (focus reports to the pages) and the
  // panel facility; `ready` runs once both windows exist.
  void run_shell(const std::function<void(App&)>& ready) {
    auto config = build_embedded_config();
    ASSERT_TRUE(config);
    App app(std::move(*config), platform::make_shell());
    ASSERT_TRUE(register_shell_facility(app));
    ASSERT_TRUE(register_panel_facility(app));
    platform::ShellHooks hooks;
    hooks.on_ready = [&] {
      ready(app);
      app.exit(0);
    };
    hooks.on_focus_change = [&](const std::string& label, bool focused) { app.report_focus(label, focused); };
    EXPECT_EQ(app.shell().run(app.config(), {}, std::move(hooks)), 0);
  }
  id quickadd() const { return windows().at(1); }
};

TEST_F(MacPanel, TheStartUpHookConvertsTheQuickAddWindowStepByStep) {
  std::vector<std::string> sent;
  id panel = nullptr, content = nullptr;
  run_app({[&] {
    panel = quickadd();
    content = web_view(panel);
    sent = rt.sent_to(panel);
    rt.choose_menu_item("Quit Velbrook Companion");
  }});
  EXPECT_EQ(rt.class_name(panel), "VLPanel");
  auto from = std::find(sent.begin(), sent.end(), "contentView");
  ASSERT_NE(from, sent.end());
  EXPECT_THAT(std::vector<std::string>(from, sent.end()),
              ElementsAre("contentView", "setStyleMask: 128", "setCollectionBehavior: 257", "setLevel: 25",
                          "setDelegate: <QuickAddPanelDelegate>", "setHidesOnDeactivate: NO"));
  // The web view follows the panel's size and tracks the pointer at all times.
  auto content_messages = rt.sent_to(content);
  EXPECT_THAT(content_messages, ::testing::Contains("setAutoresizingMask: 18"));
  auto areas = rt.items(content);
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_EQ(rt.describe(*rt.property(areas[0], "Options")), "647");  // enter/exit, moved, cursor, always, visible rect
  // One delegate for the process, given its listener.
  ASSERT_EQ(rt.instances("QuickAddPanelDelegate").size(), 1u);
  EXPECT_THAT(rt.sent_to(rt.instances("QuickAddPanelDelegate")[0]), ::testing::Contains("setListener: <block>"));
  EXPECT_THAT(log_lines(), ElementsAre("converted quick-add window to NSPanel"));
}

TEST_F(MacPanel, ShowQuickAddBringsThePanelUpAsKeyAndTellsThePages) {
  run_shell([&](App& app) {
    ASSERT_TRUE(convert_quick_add_panel(app));
    id panel = quickadd();
    rt.clear_messages();
    show_quick_add(app);
    show_quick_add(app);  // again while shown: the same steps, no toggling
    const std::vector<std::string> once = {"setCollectionBehavior: 257",      "setLevel: 25",         "contentView",
                                           "makeFirstResponder: <WKWebView>", "orderFrontRegardless", "makeKeyWindow"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    auto sent = rt.sent_to(panel);
    // canBecomeKeyWindow: AppKit asks the panel whether it may become key.
    sent.erase(std::remove(sent.begin(), sent.end(), "canBecomeKeyWindow"), sent.end());
    EXPECT_THAT(sent, ElementsAreArray(twice));
    EXPECT_EQ(rt.key_window(), panel);
    EXPECT_TRUE(rt.visible(panel));
    EXPECT_TRUE(rt.sent("activateIgnoringOtherApps:").empty());  // the application stays inactive
    for (id window : windows()) {
      auto scripts = rt.scripts(web_view(window));
      EXPECT_EQ(std::count(scripts.begin(), scripts.end(), kShowEvent), 2);
    }
  });
  EXPECT_THAT(log_lines(), ElementsAre("converted quick-add window to NSPanel", "panel became key",
                                       "showed quick-add panel", "showed quick-add panel"));
}

TEST_F(MacPanel, KeyChangesReachTheLogAndTheQuickAddPage) {
  run_shell([&](App& app) {
    ASSERT_TRUE(convert_quick_add_panel(app));
    id panel = quickadd();
    show_quick_add(app);
    rt.click_into(windows()[0]);  // into the companion window: the panel resigns key
    rt.click_into(panel);
    auto scripts = rt.scripts(web_view(panel));
    std::vector<std::string> focus;
    for (const auto& s : scripts)
      if (s.find("focus-changed") != std::string::npos) focus.push_back(s.substr(s.find("focus-changed")));
    EXPECT_THAT(focus,
                ElementsAre(R"(focus-changed",true);)", R"(focus-changed",false);)", R"(focus-changed",true);)"));
  });
  EXPECT_THAT(log_lines(), ElementsAre("converted quick-add window to NSPanel", "panel became key",
                                       "showed quick-add panel", "panel resigned key", "panel became key"));
}

TEST_F(MacPanel, AFailedConversionFallsBackToTheShellsWindowOperations) {
  rt.remove_class("NSPanel");
  run_shell([&](App& app) {
    ASSERT_TRUE(convert_quick_add_panel(app));  // logged, not fatal
    id window = quickadd();
    rt.clear_messages();
    show_quick_add(app);
    EXPECT_EQ(rt.class_name(window), "VLWindow");
    auto sent = rt.sent_to(window);
    sent.erase(std::remove(sent.begin(), sent.end(), "canBecomeKeyWindow"), sent.end());
    // Shown, then focused (which activates the application).
    EXPECT_THAT(sent, ElementsAre("makeKeyAndOrderFront: nil", "makeKeyAndOrderFront: nil"));
    EXPECT_EQ(rt.sent("activateIgnoringOtherApps:").size(), 1u);
    auto scripts = rt.scripts(web_view(window));
    EXPECT_EQ(std::count(scripts.begin(), scripts.end(), kShowEvent), 1);
  });
  EXPECT_THAT(log_lines(), ElementsAre("to_panel() failed: Class with name NSPanel could not be found",
                                       "quick-add panel not registered; falling back to window show"));
}

TEST_F(MacPanel, WhatEveryPanelNeedsIsAClearFatalMessageWhenMissing) {
  struct Case {
    std::function<void()> break_it;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[&] { rt.remove_class("NSObject"); }, "Class with name NSObject could not be found"},
      {[&] { rt.remove_protocol("NSWindowDelegate"); }, "Failed to get NSWindowDelegate protocol"},
      {[&] { rt.refuse_class_pair("QuickAddPanelDelegate"); }, "Unable to register QuickAddPanelDelegate class"},
  };
  for (const auto& c : cases) {
    rt.reset();
    c.break_it();
    auto r = platform::prepare_panels();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
  // Declared once per process: an existing class is reused.
  rt.reset();
  ASSERT_TRUE(platform::prepare_panels());
  ASSERT_TRUE(platform::prepare_panels());
  EXPECT_EQ(rt.sent("alloc").size(), 0u);
}

// Death tests run first (gtest orders *DeathTest suites before the others),
// before any test has started a thread of its own.
using MacPanelDeathTest = MacPanel;

TEST_F(MacPanelDeathTest, AMissingClassEndsTheStartWithTheHooksMessage) {
  EXPECT_EXIT(
      {
        rt.before_launch([&] { rt.remove_class("NSObject"); });
        run_app({});
      },
      ::testing::ExitedWithCode(101),
      "Failed to setup app: error encountered during setup hook: Class with name NSObject could not be found");
  EXPECT_EXIT(
      {
        rt.before_launch([&] { rt.refuse_class_pair("QuickAddPanelDelegate"); });
        run_app({});
      },
      ::testing::ExitedWithCode(101),
      "Failed to setup app: error encountered during setup hook: Unable to register QuickAddPanelDelegate class");
}

}  // namespace
}  // namespace vl::objc::testing
