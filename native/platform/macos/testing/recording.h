// The recording runtime: linked in place of the Objective-C runtime in the
// tests of the macOS backend. It plays AppKit, Foundation and WebKit far
// enough for those tests:
// - it records every message (receiver, selector, arguments), checks its
//   types against Apple's declarations (declared.h) and notes every mismatch;
// - it answers with scripted objects and values (strings, URLs, data, JSON
//   objects, windows with their visibility and key state, menus);
// - it calls blocks and delegate methods as the system would (a window that
//   becomes key tells its delegate, Quit asks the application's delegate);
// - tests drive events through it: a page's script message, a navigation, a
//   request on the page's scheme, a click into a window, a window closed.
//
//   auto& rt = Recording::get();
//   rt.reset();
//   ... run backend code ...
//   EXPECT_THAT(rt.violations(), IsEmpty());
//   EXPECT_EQ(rt.describe(rt.sent("setStyleMask:")[0]), "VLPanel setStyleMask: 128");
//
// Single-threaded but for the main queue: everything happens on the thread of
// the test; work posted to the main queue (from any thread) runs when the
// test, or the fake run loop, drains it.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/macos/objc.h"

namespace vl::objc::testing {

struct Message {
  id receiver = nullptr;
  std::string receiver_class;  // the receiver's class, or the class itself for a class message
  bool to_class = false;
  bool to_super = false;
  std::string selector;
  std::vector<Value> args;
};

// What a page's call got back through its reply block.
struct PageAnswer {
  int calls = 0;           // how often the reply block was called
  std::string value_json;  // the reply's JSON text ("" when none)
  std::string error;       // the error message, when the call was rejected
};

struct SchemeResponse {
  std::string mime_type;
  std::string body;
  bool finished = false;
  bool failed = false;
};

class Recording {
 public:
  static Recording& get();

  // A new world: the system's classes and protocols, no application classes,
  // no objects, no messages, no violations, an empty main queue.
  void reset();

  // --- what happened -------------------------------------------------------------
  [[nodiscard]] const std::vector<Message>& messages() const { return messages_; }
  // The messages with this selector, in order.
  [[nodiscard]] std::vector<Message> sent(std::string_view selector) const;
  // The selectors sent to `receiver`, each with its arguments: "setLevel: 25".
  [[nodiscard]] std::vector<std::string> sent_to(id receiver) const;
  // "VLPanel setStyleMask: 128", "NSWindow setTitle: @\"Velbrook\"".
  [[nodiscard]] std::string describe(const Message& m) const;
  [[nodiscard]] std::string describe(const Value& v) const;
  // Messages whose types differ from Apple's declaration, selectors and
  // classes the table does not know, misuse of the runtime.
  [[nodiscard]] const std::vector<std::string>& violations() const { return violations_; }
  void clear_messages() { messages_.clear(); }
  // Every selector declared with Msg<...> before main, with its C++ types.
  [[nodiscard]] static const std::vector<std::pair<std::string, std::string>>& declared_selectors();

  // --- failures to script ------------------------------------------------------------
  void remove_class(std::string name);
  void remove_protocol(std::string name);
  void refuse_class_pair(std::string name);
  // The program runs outside an application bundle: the main bundle has no identifier.
  void run_outside_bundle();

  // --- objects -------------------------------------------------------------------------
  [[nodiscard]] std::string class_name(id object) const;
  // The text of an NSString, NSURL, NSData or JSON object ("" for nil).
  [[nodiscard]] std::string text(id object) const;
  // A property the object was given (by a setter or an initializer), named
  // as in the selector with its first letter capitalised ("Title", "StyleMask").
  [[nodiscard]] std::optional<Value> property(id object, const std::string& name) const;
  [[nodiscard]] id object_property(id object, const std::string& name) const;
  // The items added to a menu, the user scripts added to a content controller.
  [[nodiscard]] std::vector<id> items(id object) const;
  // Scripts a web view was asked to evaluate, in order.
  [[nodiscard]] std::vector<std::string> scripts(id web_view) const;
  [[nodiscard]] id application() const { return app_; }
  [[nodiscard]] id key_window() const { return key_window_; }
  [[nodiscard]] bool visible(id window) const;
  [[nodiscard]] bool terminated() const { return terminated_; }
  // Instances of the class named, in creation order.
  [[nodiscard]] std::vector<id> instances(std::string_view class_name) const;

  // --- the main queue ----------------------------------------------------------------
  // Runs `step` when the application's run loop starts, before it tells the
  // application's delegate that launching finished.
  void before_launch(std::function<void()> step) { before_launch_ = std::move(step); }
  void on_main(std::function<void()> step);
  // Runs queued work until the queue is empty.
  void drain();

  // --- events, as the system delivers them ------------------------------------------------
  // The page of `web_view` posts `body_json` to the script message handler
  // named `handler`. The reply block lives on this function's stack: the
  // backend must copy it to answer later.
  PageAnswer* post_page_message(id web_view, const std::string& handler, const std::string& body_json);
  // The navigation delegate decides a top-level navigation to `url`:
  // the policy it gave (0 cancel, 1 allow), or nothing if it never answered.
  std::optional<NSInteger> navigate(id web_view, const std::string& url);
  // The web view asks for `url` on a custom scheme; what its handler answered.
  SchemeResponse request_url(id web_view, const std::string& url);
  // Asks the UI delegate for a new web view (a link with a new target).
  id open_new_window(id web_view, const std::string& url);
  // The web content process of `web_view` ends, as WebKit tells its navigation delegate.
  void end_web_process(id web_view);
  // The user clicks into `window` (it becomes key if it can) or elsewhere.
  void click_into(id window);
  void click_elsewhere();
  // The user closes `window` with its close button.
  void close(id window);
  // The user chooses the menu item titled `title` (in the main menu).
  void choose_menu_item(const std::string& title);

  // The user chooses the item titled `title` in the menu of the menu-bar icon.
  void choose_status_menu_item(const std::string& title);

  // --- Carbon hot keys ------------------------------------------------------------------
  // The calls made since the last reset: "InstallEventHandler 2 {keyb 5, keyb 6}",
  // "RegisterEventHotKey 17 768 {VLBK 1} 0", "UnregisterEventHotKey {VLBK 1}".
  [[nodiscard]] std::vector<std::string> carbon_calls() const;
  // Event handlers installed on the application's target in this process.
  [[nodiscard]] int event_handlers_installed() const;
  // The hot keys registered now.
  [[nodiscard]] std::size_t registered_hot_keys() const;
  // The next RegisterEventHotKey answers `status` (another application holds the keys).
  void refuse_next_hot_key(int status);
  // The user presses (then releases) the registered key `key` with `modifiers`;
  // false when no hot key matches.
  bool press_hot_key(unsigned key, unsigned modifiers, bool release = false);

  // --- the keychain ---------------------------------------------------------------------
  // The item calls made, each with its dictionaries, keys sorted:
  // "SecItemDelete {kSecAttrAccount=a, kSecAttrService=s, kSecClass=kSecClassGenericPassword}".
  [[nodiscard]] const std::vector<std::string>& keychain_calls() const;
  // The generic passwords by service and account.
  std::map<std::pair<std::string, std::string>, std::string>& keychain();
  // The next item call answers `status`, whatever it asked.
  void fail_next_keychain_call(int status);

  // --- the notification center ------------------------------------------------------
  [[nodiscard]] id notification_center() const;
  // An NSError, with a localized description or without one.
  id error(std::optional<std::string> description);
  // The user answers the permission request(s) pending; how many there were.
  int answer_authorization(bool granted, id error);
  // The requests handed to the center, in order; each one's delivery
  // completion, called by finish_delivery (error nil: delivered).
  [[nodiscard]] std::vector<id> notification_requests() const;
  void finish_delivery(std::size_t index, id error);
  // The user clicks a notification whose request carries `identifier` (none:
  // no identifier to read). How often the delegate called the completion.
  int respond(std::optional<std::string> identifier, bool with_completion = true);
  // A notification is about to be shown in front: the options the delegate
  // called the completion with, one per call.
  std::vector<NSUInteger> present(const std::string& identifier, bool with_completion = true);

  // --- the runtime's own entry points (objc.h, objc_* functions) --------------------------
  Value send(id self, Class super_class, SEL sel, std::string_view types, const Value* args, std::size_t count);
  void note_invoker(Class cls, SEL sel, detail::Invoker invoker);
  void main_async(void* context, void (*work)(void*));
  void violation(std::string text) { violations_.push_back(std::move(text)); }

  struct World;
  World& world() { return *world_; }

 private:
  Recording();
  std::function<void()> next_step();
  void make_key(id window);
  void resign_key();
  void run_loop();

  World* world_ = nullptr;
  std::vector<Message> messages_;
  std::vector<std::string> violations_;
  id app_ = nullptr;
  id key_window_ = nullptr;
  bool stopped_ = false;
  bool terminated_ = false;
  std::function<void()> before_launch_;
};

}  // namespace vl::objc::testing
