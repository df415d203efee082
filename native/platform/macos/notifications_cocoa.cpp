// Notifications through the user-notification framework
// (UNUserNotificationCenter), and the opener of links, /usr/bin/open.
//
// - Clicks reach the application through VLNotifDelegate, a class declared
//   here at run time with exactly two methods: the response to a notification
//   and its foreground presentation. One instance is the center's delegate for
//   the rest of the process (the center does not keep it alive).
// - The class has no instance variables: what a click needs (the response
//   handler, the log) is process-wide, like the center itself.
// - The framework calls every completion on a thread of its choosing; each
//   completion here is copied by the framework and called once by it.
// - The framework raises an exception (which ends the process) when asked for
//   its center by a program outside an application bundle, as when run from
//   the build folder: without a bundle identifier nothing here calls it, and
//   each operation fails with kOutsideBundle instead.
#include <cstdlib>
#include <iostream>

#include "platform/macos/cocoa.h"
#include "platform/macos/messages.h"
#include "platform/notifications.h"

namespace vl::platform {
namespace {

using objc::as_id;
using objc::NSUInteger;
namespace msg = objc::msg;

constexpr const char* kDelegateClass = "VLNotifDelegate";
constexpr const char* kDelegateProtocol = "UNUserNotificationCenterDelegate";
// UNAuthorizationOptions: badge (1) | sound (2) | alert (4).
constexpr NSUInteger kAuthorizationOptions = 7;
// UNNotificationPresentationOptions: sound (2) | alert (4) | list (8) | banner (16); no badge.
constexpr NSUInteger kPresentationOptions = 30;
// A failed start of the process, as for any other class it cannot declare.
constexpr int kPanicStatus = 101;

using Log = std::function<void(std::string_view)>;

// What the delegate's methods reach: set before the delegate is installed.
struct DelegateState {
  NotificationCenter::ResponseHandler on_response;
  Log log;
};
DelegateState& delegate_state() {
  static DelegateState state;
  return state;
}

// userNotificationCenter:didReceiveNotificationResponse:withCompletionHandler:
void did_receive_response(id, SEL, id, id response, msg::Done completion) {
  auto& state = delegate_state();
  // response → notification → request → identifier; nil anywhere gives no text.
  id identifier = msg::identifier(msg::request(msg::notification(response)));
  const char* text = identifier ? msg::UTF8String(identifier) : nullptr;
  if (text && state.on_response)
    state.on_response(text);
  else if (state.log)
    state.log("[delegate] did_receive_response called");
  if (completion) completion();
}

// userNotificationCenter:willPresentNotification:withCompletionHandler:
void will_present(id, SEL, id, id, msg::PresentationDone completion) {
  if (auto& log = delegate_state().log) log("[delegate] will_present called \u2014 showing banner");
  if (completion) completion(kPresentationOptions);
}

std::optional<std::string> description_of(id error) {
  id text = msg::localizedDescription(error);
  if (!text) return std::nullopt;
  return objc::to_string(text);
}

class CocoaNotificationCenter final : public NotificationCenter {
 public:
  explicit CocoaNotificationCenter(NotificationCenterOptions options)
      : center_class_(objc_getClass("UNUserNotificationCenter")), log_(std::move(options.log)) {
    if (!log_) log_ = [](std::string_view) {};
    if (center_class_ && !msg::bundleIdentifier(msg::mainBundle(as_id(objc_getClass("NSBundle"))))) {
      center_class_ = nullptr;
      unavailable_ = kOutsideBundle;
    }
  }

  Result<void> set_response_handler(ResponseHandler handler) override {
    if (!center_class_) return fail(unavailable_);
    Class cls = objc_allocateClassPair(objc_getClass("NSObject"), kDelegateClass, 0);
    if (!cls) {
      // Declared once per process: a second declaration is a fault of the start.
      std::cerr << "failed to declare VLNotifDelegate class" << std::endl;
      std::exit(kPanicStatus);
    }
    if (Protocol* protocol = objc_getProtocol(kDelegateProtocol)) {
      class_addProtocol(cls, protocol);
      log_("[setup] added UNUserNotificationCenterDelegate protocol");
    } else {
      log_("[setup] WARNING: UNUserNotificationCenterDelegate protocol not found");
    }
    objc::add_method<&did_receive_response>(
        cls, "userNotificationCenter:didReceiveNotificationResponse:withCompletionHandler:");
    objc::add_method<&will_present>(cls, "userNotificationCenter:willPresentNotification:withCompletionHandler:");
    objc_registerClassPair(cls);
    delegate_state() = {std::move(handler), log_};
    id delegate = msg::init(msg::alloc(as_id(cls)));  // never released: it lives as long as the process
    msg::setDelegate(center(), delegate);
    return {};
  }

  void request_authorization(AuthorizationDone done) override {
    if (!center_class_) return done(false, std::string(unavailable_));
    msg::requestAuthorizationWithOptions(center(), kAuthorizationOptions, ^(BOOL granted, id error) {
      done(granted, error ? description_of(error) : std::nullopt);
    });
  }

  void add(const std::string& identifier, const NotificationContent& content, AddDone done) override {
    if (!center_class_) return done(std::string(unavailable_));
    id body = msg::new_(as_id(objc_getClass("UNMutableNotificationContent")));
    msg::setTitle(body, objc::ns_string(content.title));
    msg::setBody(body, objc::ns_string(content.body));
    msg::setSound(body, msg::defaultSound(as_id(objc_getClass("UNNotificationSound"))));
    id request = msg::requestWithIdentifierContentTrigger(as_id(objc_getClass("UNNotificationRequest")),
                                                          objc::ns_string(identifier), body, nullptr);
    msg::release(body);  // the request holds its own copy
    msg::addNotificationRequest(center(), request, ^(id error) {
      // An error without a description is reported as an empty text.
      done(error ? std::optional<std::string>(description_of(error).value_or("")) : std::nullopt);
    });
  }

 private:
  static constexpr const char* kUnavailable = "notifications: the user-notification framework is not available";
  static constexpr const char* kOutsideBundle =
      "notifications: the application runs outside its bundle (the main bundle has no identifier), where the system "
      "offers no notifications; start it from its .app bundle";

  [[nodiscard]] id center() const { return msg::currentNotificationCenter(as_id(center_class_)); }

  Class center_class_;
  const char* unavailable_ = kUnavailable;  // why, when there is no center
  Log log_;
};

}  // namespace

std::unique_ptr<NotificationCenter> make_notification_center(NotificationCenterOptions options) {
  return std::make_unique<CocoaNotificationCenter>(std::move(options));
}

const SystemOpener& system_opener() { return kMacOpener; }

}  // namespace vl::platform
