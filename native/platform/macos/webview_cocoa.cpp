// AppKit + WKWebView backend of the web-view shell, over the Objective-C
// runtime (platform/macos/objc.h).
//
// One object of the run-time class VLShellDelegate answers for the whole
// shell: it is the application's delegate, every window's delegate, and every
// web view's scheme handler, script message handler, navigation delegate and
// UI delegate; it finds the window concerned through the shell's tables.
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "base/assets.h"
#include "platform/macos/app_menu.h"
#include "platform/macos/cocoa.h"
#include "platform/macos/cocoa_window.h"
#include "platform/macos/messages.h"
#include "platform/page_bridge.h"
#include "platform/test_control.h"
#include "platform/webview.h"
#include "platform/window_table.h"

namespace vl::platform {
namespace {

using namespace vl::objc;

// AppKit and WebKit constants.
constexpr NSInteger kActivationPolicyAccessory = 1;
constexpr NSUInteger kStyleTitled = 1u << 0, kStyleClosable = 1u << 1, kStyleMiniaturizable = 1u << 2,
                     kStyleResizable = 1u << 3;
constexpr NSUInteger kBackingStoreBuffered = 2;
constexpr NSInteger kFloatingWindowLevel = 3;
constexpr NSUInteger kCollectionIgnoresCycle = 1u << 6;
constexpr NSUInteger kViewWidthSizable = 1u << 1, kViewHeightSizable = 1u << 4;
constexpr NSUInteger kTerminateCancel = 0;
constexpr NSUInteger kEventTypeApplicationDefined = 15;
constexpr NSInteger kUserScriptAtDocumentStart = 0;
constexpr NSInteger kPolicyCancel = 0, kPolicyAllow = 1;
constexpr NSUInteger kJSONFragmentsAllowed = 1u << 2;
constexpr int kStartFailure = 101;

constexpr const char* kDelegateClass = "VLShellDelegate";
constexpr const char* kWindowClass = "VLWindow";

class CocoaShell;

// The script thread of the page gets its answer on the main thread, exactly
// once: the reply block is copied when the call arrives and released after it
// has been called.
class PageCaller final : public Caller {
 public:
  PageCaller(CocoaShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  void send_channel(std::uint64_t id, const json& message) override;

 private:
  CocoaShell& shell_;
  std::string label_;
};

class Window final : public CocoaWindow {
 public:
  Window(CocoaShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  ~Window() override { release_objects(); }

  Result<void> build(const WindowConfig& cfg, id configuration, const json& page_config);

  const std::string& label() const override { return label_; }
  void show() override {
    if (window_) msg::makeKeyAndOrderFront(window_, nullptr);
  }
  void hide() override {
    if (window_) msg::orderOut(window_, nullptr);
  }
  void focus() override;
  bool is_visible() const override { return window_ && msg::isVisible(window_); }
  bool is_focused() const override { return window_ && msg::isKeyWindow(window_); }
  std::string title() const override { return window_ ? to_string(msg::title(window_)) : std::string(); }
  void eval(const std::string& script) override {
    if (view_) msg::evaluateJavaScript(view_, ns_string(script), nullptr);
  }
  void* native_handle() const override { return closed_ ? nullptr : window_; }
  void report_key_change(bool key) override;

  id ns_window() const { return window_; }
  id web_view() const { return view_; }
  const std::shared_ptr<PageCaller>& caller() const { return caller_; }
  // The window closed: it is gone for the rest of the run.
  void closed();

 private:
  void release_objects();

  CocoaShell& shell_;
  std::string label_;
  id window_ = nullptr;
  id view_ = nullptr;
  bool closed_ = false;
  std::shared_ptr<PageCaller> caller_;
};

class CocoaShell final : public Shell {
 public:
  int run(const Config& config, PageInit init, ShellHooks hooks) override;
  Result<void> create_window(const WindowConfig& window) override;
  AppWindow* window(std::string_view label) override;
  std::vector<AppWindow*> windows() override;
  void post(std::function<void()> task) override;
  void exit(int status) override;

  // From the delegate.
  void did_finish_launching();
  Window* by_ns_window(id window);
  Window* by_web_view(id view);
  void invoke(Window& from, Invocation call, Reply reply) {
    if (hooks_.on_invoke) hooks_.on_invoke(std::move(call), std::move(reply));
  }
  void focus_changed(const std::string& label, bool focused) {
    if (hooks_.on_focus_change) hooks_.on_focus_change(label, focused);
  }
  void window_destroyed(const std::string& label) {
    if (hooks_.on_window_destroyed) hooks_.on_window_destroyed(label);
  }
  const Config& config() const { return *config_; }
  id delegate() const { return delegate_; }

 private:
  Result<void> prepare();
  id new_configuration();

  const Config* config_ = nullptr;
  PageInit init_;
  ShellHooks hooks_;
  id app_ = nullptr;
  id delegate_ = nullptr;
  id process_pool_ = nullptr;
  WindowTable<Window> windows_;
  int status_ = 0;
  bool exiting_ = false;
};

CocoaShell& shell_of(id self) { return *static_cast<CocoaShell*>(ivar<void*>(self, "_shell")); }

// --- the delegate's methods ---------------------------------------------------------

void did_finish_launching(id self, SEL, id) { shell_of(self).did_finish_launching(); }

// Quit (the menu item, the standard command) ends the run loop through the
// shell, after its exit hook; AppKit's own exit() is cancelled so that the
// process ends by returning from run with the shell's status.
NSUInteger should_terminate(id self, SEL, id) {
  shell_of(self).exit(0);
  return kTerminateCancel;
}

// Starting the application again, or a click in the Finder, shows nothing.
BOOL should_handle_reopen(id, SEL, id, BOOL) { return NO; }

void window_did_become_key(id self, SEL, id notification) {
  if (Window* w = shell_of(self).by_ns_window(msg::object(notification))) w->report_key_change(true);
}

void window_did_resign_key(id self, SEL, id notification) {
  if (Window* w = shell_of(self).by_ns_window(msg::object(notification))) w->report_key_change(false);
}

void window_will_close(id self, SEL, id notification) {
  if (Window* w = shell_of(self).by_ns_window(msg::object(notification))) w->closed();
}

// WKURLSchemeHandler: the embedded page, through the same lookup as every
// platform. Answered at once, so a stop never finds the task still running.
void start_scheme_task(id, SEL, id, id task) {
  id url = msg::URL(msg::request(task));
  std::string uri = to_string(msg::absoluteString(url));
  auto asset = lookup_asset(embedded_assets(), page_request_path(uri));
  if (!asset) {
    constexpr NSInteger kFileNotFound = 4;  // NSFileReadNoSuchFileError
    id error =
        msg::errorWithDomain(as_id(objc_getClass("NSError")), ns_string("NSCocoaErrorDomain"), kFileNotFound, nullptr);
    msg::didFailWithError(task, error);
    return;
  }
  id response =
      msg::initWithURLMIMEType(msg::alloc(as_id(objc_getClass("NSURLResponse"))), url, ns_string(asset->mime_type),
                               static_cast<NSInteger>(asset->body.size()), ns_string("utf-8"));
  msg::didReceiveResponse(task, response);
  msg::release(response);
  msg::didReceiveData(task,
                      msg::dataWithBytesLength(as_id(objc_getClass("NSData")), asset->body.data(), asset->body.size()));
  msg::didFinish(task);
}

void stop_scheme_task(id, SEL, id, id) {}

// The page's JSON text of an object the bridge posted, or nothing.
std::optional<std::string> json_text(id object) {
  id data =
      msg::dataWithJSONObject(as_id(objc_getClass("NSJSONSerialization")), object, kJSONFragmentsAllowed, nullptr);
  if (!data) return std::nullopt;
  const auto* bytes = static_cast<const char*>(msg::bytes(data));
  return std::string(bytes ? bytes : "", msg::length(data));
}

// WKScriptMessageHandlerWithReply: one page call, answered exactly once.
void did_receive_script_message(id self, SEL, id, id message, msg::ReplyHandler reply_handler) {
  CocoaShell& shell = shell_of(self);
  Window* window = shell.by_web_view(msg::webView(message));
  // Kept until the answer: copied now, released once it has been called.
  msg::ReplyHandler kept = Block_copy(reply_handler);
  Reply answer([&shell, kept](Reply::Outcome outcome) {
    shell.post([kept, outcome = std::move(outcome)] {
      if (outcome.ok) {
        std::string text = outcome.value.dump();
        id data = msg::dataWithBytesLength(as_id(objc_getClass("NSData")), text.data(), text.size());
        id value =
            msg::JSONObjectWithData(as_id(objc_getClass("NSJSONSerialization")), data, kJSONFragmentsAllowed, nullptr);
        kept(value, nullptr);
      } else {
        kept(nullptr, ns_string(outcome.error));
      }
      Block_release(kept);
    });
  });
  auto text = json_text(msg::body(message));
  auto call = parse_page_call(text ? json::parse(*text, nullptr, false) : json());
  if (!window || !call) return answer.reject(call ? "invalid bridge message" : call.error().message);
  call->caller = window->caller();
  shell.invoke(*window, std::move(*call), std::move(answer));
}

// WKNavigationDelegate: the top-level page never leaves the application's content.
void decide_navigation(id self, SEL, id, id action, msg::PolicyHandler decide) {
  std::string uri = to_string(msg::absoluteString(msg::URL(msg::request(action))));
  decide(navigation_allowed(uri, shell_of(self).config().testing) ? kPolicyAllow : kPolicyCancel);
}

// WKUIDelegate: no new windows.
id create_web_view(id, SEL, id, id, id, id) { return nullptr; }

bool add_delegate_methods(Class cls) {
  return add_ivar<void*>(cls, "_shell") && add_method<&did_finish_launching>(cls, "applicationDidFinishLaunching:") &&
         add_method<&should_terminate>(cls, "applicationShouldTerminate:") &&
         add_method<&should_handle_reopen>(cls, "applicationShouldHandleReopen:hasVisibleWindows:") &&
         add_method<&window_did_become_key>(cls, "windowDidBecomeKey:") &&
         add_method<&window_did_resign_key>(cls, "windowDidResignKey:") &&
         add_method<&window_will_close>(cls, "windowWillClose:") &&
         add_method<&start_scheme_task>(cls, "webView:startURLSchemeTask:") &&
         add_method<&stop_scheme_task>(cls, "webView:stopURLSchemeTask:") &&
         add_method<&did_receive_script_message>(cls, "userContentController:didReceiveScriptMessage:replyHandler:") &&
         add_method<&decide_navigation>(cls, "webView:decidePolicyForNavigationAction:decisionHandler:") &&
         add_method<&create_web_view>(cls,
                                      "webView:createWebViewWithConfiguration:forNavigationAction:windowFeatures:");
}

// Windows of this class can become key also without a title bar (the
// quick-add window until it is a panel).
BOOL window_can_become_key(id, SEL) { return YES; }

// --- windows -------------------------------------------------------------------------

void PageCaller::send_channel(std::uint64_t id, const json& message) {
  std::string script = channel_script(id, message);
  CocoaShell* shell = &shell_;
  shell_.post([shell, label = label_, script] {
    if (auto* w = shell->window(label)) w->eval(script);
  });
}

NSUInteger style_mask(const WindowConfig& cfg) {
  if (!cfg.decorations) return 0;  // borderless
  NSUInteger mask = kStyleTitled;
  if (cfg.closable) mask |= kStyleClosable;
  if (cfg.minimizable) mask |= kStyleMiniaturizable;
  if (cfg.resizable) mask |= kStyleResizable;
  return mask;
}

Result<void> Window::build(const WindowConfig& cfg, id configuration, const json& page_config) {
  caller_ = std::make_shared<PageCaller>(shell_, label_);
  const CGRect rect{{0, 0}, {static_cast<CGFloat>(cfg.width), static_cast<CGFloat>(cfg.height)}};

  // The page gets its window label, configuration and bridge before any of its scripts.
  id ucc = msg::userContentController(configuration);
  id script = msg::initWithSource(msg::alloc(as_id(objc_getClass("WKUserScript"))),
                                  ns_string(page_init_script(cfg.label, page_config)), kUserScriptAtDocumentStart, YES);
  msg::addUserScript(ucc, script);
  msg::release(script);
  msg::addScriptMessageHandlerWithReply(ucc, shell_.delegate(), msg::pageWorld(as_id(objc_getClass("WKContentWorld"))),
                                        ns_string(kBridgeHandler));

  view_ = msg::initWithFrameConfiguration(msg::alloc(as_id(objc_getClass("WKWebView"))), rect, configuration);
  if (!view_) return fail("cannot create the web view of window `" + label_ + "`");
  msg::setNavigationDelegate(view_, shell_.delegate());
  msg::setUIDelegate(view_, shell_.delegate());
  msg::setAutoresizingMask(view_, kViewWidthSizable | kViewHeightSizable);
  // The web inspector only in development (testing) builds.
  if (shell_.config().testing && msg::respondsToSelector(view_, msg::setInspectable.sel()))
    msg::setInspectable(view_, YES);

  window_ = msg::initWithContentRect(msg::alloc(as_id(objc_getClass(kWindowClass))), rect, style_mask(cfg),
                                     kBackingStoreBuffered, NO);
  if (!window_) return fail("cannot create the window `" + label_ + "`");
  msg::setReleasedWhenClosed(window_, NO);
  msg::setTitle(window_, ns_string(cfg.title));
  msg::setContentView(window_, view_);
  msg::setDelegate(window_, shell_.delegate());
  msg::setHasShadow(window_, cfg.shadow ? YES : NO);
  if (cfg.transparent) {
    // Only what the page paints is visible.
    msg::setOpaque(window_, NO);
    msg::setBackgroundColor(window_, msg::clearColor(as_id(objc_getClass("NSColor"))));
    msg::setValueForKey(view_, msg::numberWithBool(as_id(objc_getClass("NSNumber")), NO), ns_string("drawsBackground"));
  }
  if (cfg.always_on_top) msg::setLevel(window_, kFloatingWindowLevel);
  if (cfg.skip_taskbar) {
    msg::setExcludedFromWindowsMenu(window_, YES);
    msg::setCollectionBehavior(window_, kCollectionIgnoresCycle);
  }
  if (cfg.center) msg::center(window_);

  id url = msg::URLWithString(as_id(objc_getClass("NSURL")), ns_string(page_url(cfg.url, shell_.config().testing)));
  msg::loadRequest(view_, msg::requestWithURL(as_id(objc_getClass("NSURLRequest")), url));
  if (cfg.visible) msg::makeKeyAndOrderFront(window_, nullptr);
  return {};
}

void Window::focus() {
  if (!window_) return;
  msg::activateIgnoringOtherApps(msg::sharedApplication(as_id(objc_getClass("NSApplication"))), YES);
  msg::makeKeyAndOrderFront(window_, nullptr);
}

void Window::report_key_change(bool key) { shell_.focus_changed(label_, key); }

void Window::closed() {
  if (closed_) return;
  closed_ = true;
  // The page ends with its window: no more calls from it, no more answers to it.
  msg::removeAllScriptMessageHandlers(msg::userContentController(msg::configuration(view_)));
  shell_.window_destroyed(label_);
  // Released once AppKit has finished closing it.
  shell_.post([this] { release_objects(); });
}

void Window::release_objects() {
  if (view_) msg::release(view_);
  if (window_) {
    msg::setDelegate(window_, nullptr);
    msg::release(window_);
  }
  view_ = nullptr;
  window_ = nullptr;
}

// --- the shell ---------------------------------------------------------------------

Result<void> CocoaShell::prepare() {
  auto delegate_class = declare_class(kDelegateClass, "NSObject",
                                      {"NSApplicationDelegate", "NSWindowDelegate", "WKURLSchemeHandler",
                                       "WKScriptMessageHandlerWithReply", "WKNavigationDelegate", "WKUIDelegate"},
                                      add_delegate_methods);
  if (!delegate_class) return delegate_class.error();
  auto window_class = declare_class(kWindowClass, "NSWindow", {}, [](Class cls) {
    return add_method<&window_can_become_key>(cls, "canBecomeKeyWindow");
  });
  if (!window_class) return window_class.error();
  for (const char* name : {"NSApplication", "NSMenu",
                           "NSMenuItem",    "NSString",
                           "NSURL",         "NSURLRequest",
                           "NSURLResponse", "NSData",
                           "NSNumber",      "NSError",
                           "NSColor",       "NSJSONSerialization",
                           "NSEvent",       "NSAutoreleasePool",
                           "WKWebView",     "WKWebViewConfiguration",
                           "WKProcessPool", "WKWebsiteDataStore",
                           "WKUserScript",  "WKContentWorld"}) {
    if (auto found = find_class(name); !found) return found.error();
  }

  delegate_ = msg::init(msg::alloc(as_id(*delegate_class)));
  ivar<void*>(delegate_, "_shell") = this;
  return {};
}

id CocoaShell::new_configuration() {
  // Every web view shares one process pool and the application's website
  // data store, and serves the page on the application's scheme.
  id configuration = msg::init(msg::alloc(as_id(objc_getClass("WKWebViewConfiguration"))));
  msg::setProcessPool(configuration, process_pool_);
  msg::setWebsiteDataStore(configuration, msg::defaultDataStore(as_id(objc_getClass("WKWebsiteDataStore"))));
  msg::setURLSchemeHandler(configuration, delegate_, ns_string(kPageScheme));
  return configuration;
}

int CocoaShell::run(const Config& config, PageInit init, ShellHooks hooks) {
  config_ = &config;
  init_ = std::move(init);
  hooks_ = std::move(hooks);
  id pool = msg::init(msg::alloc(as_id(objc_getClass("NSAutoreleasePool"))));

  if (auto ready = prepare(); !ready) {
    std::cerr << "error while running Velbrook desktop: " << ready.error().message << std::endl;
    return kStartFailure;
  }
  app_ = msg::sharedApplication(as_id(objc_getClass("NSApplication")));
  // A menu-bar accessory: no Dock icon, no menu bar, windows may still be shown and focused.
  msg::setActivationPolicy(app_, kActivationPolicyAccessory);
  id menu = build_main_menu(app_, default_app_menu(config.product_name));
  msg::setMainMenu(app_, menu);
  msg::release(menu);
  process_pool_ = msg::init(msg::alloc(as_id(objc_getClass("WKProcessPool"))));
  msg::setDelegate(app_, delegate_);

  msg::run(app_);  // until exit()

  windows_.clear();
  msg::release(process_pool_);
  msg::drain(pool);
  return status_;
}

// The loop's first event: the configured windows, then the start-up hook.
void CocoaShell::did_finish_launching() {
  for (const auto& w : config_->windows) {
    if (auto r = create_window(w); !r) {
      std::cerr << "error while running Velbrook desktop: " << r.error().message << std::endl;
      std::exit(kStartFailure);
    }
  }
  if (config_->testing) start_test_control(*this);
  if (hooks_.on_ready) hooks_.on_ready();
}

Result<void> CocoaShell::create_window(const WindowConfig& cfg) {
  if (windows_.contains(cfg.label)) return fail("a window with the label `" + cfg.label + "` already exists");
  auto w = std::make_unique<Window>(*this, cfg.label);
  id configuration = new_configuration();
  auto built = w->build(cfg, configuration, init_.config);
  msg::release(configuration);
  if (!built) return built;
  windows_.add(cfg.label, std::move(w));
  return {};
}

AppWindow* CocoaShell::window(std::string_view label) { return windows_.find(label); }

std::vector<AppWindow*> CocoaShell::windows() { return windows_.list(); }

Window* CocoaShell::by_ns_window(id ns_window) {
  for (auto& [label, w] : windows_.all())
    if (ns_window && w->ns_window() == ns_window) return w.get();
  return nullptr;
}

Window* CocoaShell::by_web_view(id view) {
  for (auto& [label, w] : windows_.all())
    if (view && w->web_view() == view) return w.get();
  return nullptr;
}

void CocoaShell::post(std::function<void()> task) {
  main_async(new std::function<void()>(std::move(task)), [](void* p) {
    std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(p));
    (*task)();
  });
}

void CocoaShell::exit(int status) {
  if (exiting_) return;
  exiting_ = true;
  status_ = status;
  if (hooks_.on_exit) hooks_.on_exit();
  msg::stop(app_, nullptr);
  // stop: takes effect after the next event: send one so the loop sees it now.
  id wake = msg::otherEventWithType(as_id(objc_getClass("NSEvent")), kEventTypeApplicationDefined, CGPoint{}, 0, 0.0, 0,
                                    nullptr, 0, 0, 0);
  msg::postEventAtStart(app_, wake, YES);
}

}  // namespace

std::unique_ptr<Shell> make_shell() { return std::make_unique<CocoaShell>(); }

}  // namespace vl::platform
