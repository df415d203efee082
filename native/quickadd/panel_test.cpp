/*
 * Drives PanelFacility through an App whose shell, windows and panel are fakes. The fakes and the
 * log function write into one shared journal, so a test can compare the order of steps across all
 * of them. Events sent to a page appear there as the script the window is asked to evaluate. A
 * test first calls convert_quick_add, which registers the panel and its callbacks, and then shows
 * the panel or reports focus changes.
 */
#include "quickadd/panel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/app.h"
#include "platform/webview.h"

namespace vl {
namespace {

// Everything that happens, in order, across the fake windows and panel.
using Journal = std::vector<std::string>;

// Records calls without acting on them: is_visible() stays false even after show(). The journal is
// held by reference and must outlive the window.
class FakeWindow final : public platform::AppWindow {
 public:
  FakeWindow(std::string label, Journal& journal) : label_(std::move(label)), journal_(journal) {}
  const std::string& label() const override { return label_; }
  void show() override { journal_.push_back(label_ + ".show"); }
  void hide() override { journal_.push_back(label_ + ".hide"); }
  void focus() override { journal_.push_back(label_ + ".focus"); }
  bool is_visible() const override { return false; }
  bool is_focused() const override { return false; }
  std::string title() const override { return label_; }
  // The script is recorded, not run. This is how the tests see which window received which event.
  void eval(const std::string& script) override { journal_.push_back(label_ + ".eval " + script); }
  // With a null handle the real platform::to_panel reports a failure, which the fallback test
  // relies on.
  void* native_handle() const override { return nullptr; }  // no toolkit window behind it

 private:
  std::string label_;
  Journal& journal_;
};

// Keeps the labels in a separate vector because the map sorts them, while windows() must return
// them in the order given. Labels must be distinct: a repeated one would be listed twice but share
// one window.
class FakeShell final : public platform::Shell {
 public:
  FakeShell(std::vector<std::string> labels, Journal& journal) {
    for (auto& l : labels) {
      order_.push_back(l);
      windows_.emplace(l, std::make_unique<FakeWindow>(l, journal));
    }
  }
  int run(const Config&, platform::PageInit, platform::ShellHooks) override { return 0; }
  Result<void> create_window(const WindowConfig&) override { return fail("not here"); }
  // Returns null for an unknown label, which is how a test without a quick-add window reaches the
  // early returns in PanelFacility. The map's default comparison needs a std::string, hence the
  // conversion.
  platform::AppWindow* window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  std::vector<platform::AppWindow*> windows() override {
    std::vector<platform::AppWindow*> out;
    for (auto& l : order_) out.push_back(windows_.at(l).get());
    return out;
  }
  // Runs the task before returning, so its effects are in the journal by the next line of the test
  // and no event loop is needed.
  void post(std::function<void()> task) override { task(); }
  void exit(int) override {}

 private:
  std::vector<std::string> order_;
  std::map<std::string, std::unique_ptr<FakeWindow>> windows_;
};

class FakePanel final : public platform::Panel {
 public:
  explicit FakePanel(Journal& journal) : journal_(journal) {}
  void assert_placement() override { journal_.push_back("panel.assert_placement"); }
  void present(std::uint32_t time) override { journal_.push_back("panel.present " + std::to_string(time)); }
  bool composited() const override { return composited_; }
  void on_composited_change(std::function<void(bool)> handler) override { changed_ = std::move(handler); }

  // The window system's compositing manager stops or starts.
  void set_composited(bool on) {
    // The state changes before the handler runs, so a handler that asks composited() gets the new
    // value. The handler is empty until convert_quick_add has installed one, and calling it before
    // that would throw std::bad_function_call.
    composited_ = on;
    changed_(on);
  }

 private:
  Journal& journal_;
  // Starts as composited, so an ordinary show is expected to send "quickadd:opaque" with false.
  bool composited_ = true;
  std::function<void(bool)> changed_;
};

// Has no window label in front because the event goes to every window; the tests add "main." or
// "quickadd." themselves.
const std::string kShowEvent = "eval window.__VELBROOK__&&window.__VELBROOK__.__emit(\"quickadd:show\",null);";
// Includes the label, since this event is sent to the quick-add window alone. Its value is the
// opposite of composited().
std::string opaque_event(bool opaque) {
  return std::string("quickadd.eval window.__VELBROOK__&&window.__VELBROOK__.__emit(\"quickadd:opaque\",") +
         (opaque ? "true" : "false") + ");";
}

// GoogleTest builds a new fixture for each test, so the journal starts empty. As a member it
// outlives the app and panels, which are locals of the test body and hold references to it.
class QuickAddPanel : public ::testing::Test {
 protected:
  std::unique_ptr<App> make_app(std::vector<std::string> labels) {
    return std::make_unique<App>(Config{}, std::make_unique<FakeShell>(std::move(labels), journal));
  }
  PanelFacility::Log log_to_journal() {
    return [this](std::string_view line) { journal.push_back("log " + std::string(line)); };
  }
  PanelFacility::Converter converter_that_succeeds() {
    return [this](platform::AppWindow& w,
                  const platform::PanelDescription& d) -> Result<std::shared_ptr<platform::Panel>> {
      // The level is written down to show that the panel description reached the converter.
      journal.push_back("to_panel " + w.label() + " level " + std::to_string(d.level));
      return std::shared_ptr<platform::Panel>(std::make_shared<FakePanel>(journal));
    };
  }
  Journal journal;
};

// These are AppKit bit flags: 128 is 1 << 7, and 257 is 1 + 256, that is bits 0 and 8.
// quick_add_panel_description() returns a default PanelDescription, so a changed default in that
// struct fails here.
TEST(QuickAddPanelDescription, HoldsTheAppKitValues) {
  const platform::PanelDescription d = quick_add_panel_description();
  EXPECT_EQ(d.style_mask, 128u);           // non-activating panel, nothing else
  EXPECT_EQ(d.collection_behavior, 257u);  // can join all spaces + full-screen auxiliary
  EXPECT_EQ(d.level, 25);                  // status window level
  EXPECT_FALSE(d.hides_on_deactivate);
  EXPECT_TRUE(d.can_become_key);
}

TEST_F(QuickAddPanel, ConvertsTheWindowAndShowsThePanelOnEveryCall) {
  auto app = make_app({"main", "quickadd"});
  // Prepare keeps its default, platform::prepare_panels, so the conversion below also needs that
  // call to succeed where the tests run.
  PanelFacility panels(converter_that_succeeds(), log_to_journal());
  ASSERT_TRUE(panels.convert_quick_add(*app));
  EXPECT_NE(panels.find("quickadd"), nullptr);

  panels.show_quick_add(*app, 4242);
  panels.show_quick_add(*app, 0);  // already shown: the same steps again, no toggling
  // The order is the point: the panel is placed and the page told how to draw itself before
  // present, and "quickadd:show" goes out last, to both windows. The key press time passes through
  // unchanged, 4242 and then 0.
  const Journal expected = {
      "to_panel quickadd level 25",
      "log converted quick-add window to NSPanel",
      "panel.assert_placement",
      opaque_event(false),
      "panel.present 4242",
      "log showed quick-add panel",
      "main." + kShowEvent,
      "quickadd." + kShowEvent,
      "panel.assert_placement",
      opaque_event(false),
      "panel.present 0",
      "log showed quick-add panel",
      "main." + kShowEvent,
      "quickadd." + kShowEvent,
  };
  EXPECT_EQ(journal, expected);
}

TEST_F(QuickAddPanel, TellsThePageToDrawAnOpaquePanelWithoutACompositor) {
  auto app = make_app({"main", "quickadd"});
  // Kept outside the converter so that the test can switch compositing on the same panel the
  // facility holds.
  std::shared_ptr<FakePanel> panel;
  PanelFacility panels(
      [&](platform::AppWindow&, const platform::PanelDescription&) -> Result<std::shared_ptr<platform::Panel>> {
        panel = std::make_shared<FakePanel>(journal);
        return std::shared_ptr<platform::Panel>(panel);
      },
      log_to_journal());
  ASSERT_TRUE(panels.convert_quick_add(*app));
  // Drops the conversion's entries, so that index 0 below is the first compositing change.
  journal.clear();
  panel->set_composited(false);  // the compositing manager stops while the panel is up
  panels.show_quick_add(*app, 0);
  panel->set_composited(true);
  ASSERT_GE(journal.size(), 3u);
  // The journal now runs: 0 opaque true from the handler, 1 placement, 2 opaque true from the
  // show, 3 present, 4 the log line, 5 and 6 the show event for both windows, 7 opaque false from
  // the handler.
  EXPECT_EQ(journal[0], opaque_event(true));
  EXPECT_EQ(journal[2], opaque_event(true));  // at show time, before it is presented
  EXPECT_EQ(journal[3], "panel.present 0");
  EXPECT_EQ(journal.back(), opaque_event(false));
}

// Focus reports reach the facility through the handler that the conversion installs, which filters
// by label. The whole journal is compared, so a line for "main" or "window_did_move" would fail
// the test.
TEST_F(QuickAddPanel, LogsThePanelsKeyChangesOnly) {
  auto app = make_app({"main", "quickadd"});
  PanelFacility panels(converter_that_succeeds(), log_to_journal());
  ASSERT_TRUE(panels.convert_quick_add(*app));
  journal.clear();

  app->report_focus("quickadd", true);
  app->report_focus("main", true);  // the companion window is not the panel
  app->report_focus("quickadd", false);
  panels.on_delegate_event("window_did_move");  // other delegate events are ignored
  EXPECT_EQ(journal, (Journal{"log panel became key", "log panel resigned key"}));
}

// After a failed conversion convert_quick_add returns before it subscribes to focus changes, so
// the report below logs nothing. The fallback shows and focuses the plain window and sends no
// opaque event; the time 99 goes unused, since show() takes none.
TEST_F(QuickAddPanel, FailedConversionIsLoggedAndShowFallsBackToTheWindow) {
  auto app = make_app({"main", "quickadd"});
  // The real converter: these fake windows have no toolkit window to convert.
  PanelFacility panels(platform::to_panel, log_to_journal());
  ASSERT_TRUE(panels.convert_quick_add(*app));  // a failed conversion does not stop the start
  EXPECT_EQ(panels.find("quickadd"), nullptr);

  app->report_focus("quickadd", true);  // no panel: nothing to log
  panels.show_quick_add(*app, 99);
  const Journal expected = {
      "log to_panel() failed: window `quickadd` has no toolkit window",
      "log quick-add panel not registered; falling back to window show",
      "quickadd.show",
      "quickadd.focus",
      "main." + kShowEvent,
      "quickadd." + kShowEvent,
  };
  EXPECT_EQ(journal, expected);
}

// Without the window, showing stops before the event is sent, so "main" gets no "quickadd:show"
// either.
TEST_F(QuickAddPanel, WithoutAQuickAddWindowOnlyTheFallbackLineIsWritten) {
  auto app = make_app({"main"});
  PanelFacility panels(converter_that_succeeds(), log_to_journal());
  ASSERT_TRUE(panels.convert_quick_add(*app));  // nothing to convert, nothing logged
  panels.show_quick_add(*app, 0);
  EXPECT_EQ(journal, (Journal{"log quick-add panel not registered; falling back to window show"}));
}

// Prepare runs before the converter, and its error is returned to the caller. A failed conversion,
// by contrast, is only logged and the start goes on.
TEST_F(QuickAddPanel, APlatformWithoutWhatPanelsNeedStopsTheStartBeforeAnyConversion) {
  auto app = make_app({"main", "quickadd"});
  PanelFacility panels(converter_that_succeeds(), log_to_journal(),
                       [] { return Result<void>(fail("Failed to get NSWindowDelegate protocol")); });
  auto r = panels.convert_quick_add(*app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Failed to get NSWindowDelegate protocol");
  EXPECT_EQ(panels.find("quickadd"), nullptr);
  EXPECT_TRUE(journal.empty());

  // Without a quickadd window nothing is converted, so nothing is prepared either.
  auto bare = make_app({"main"});
  // Uses the same facility, whose prepare always fails, so success here proves that the window is
  // looked up first.
  EXPECT_TRUE(panels.convert_quick_add(*bare));
}

}  // namespace
}  // namespace vl
