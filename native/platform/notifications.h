// The system's notification service and its opener for links.
//
//   auto center = platform::make_notification_center({.app_name = "Velbrook Companion"});
//   if (center->set_response_handler([](const std::string& id) { ... })) ...;
//   center->request_authorization([](bool granted, std::optional<std::string> error) { ... });
//   center->add("vl_0", {"Task assigned", "Ship the relay"}, [](std::optional<std::string> error) { ... });
//
// Callbacks come later, never from inside the call that registers them, on a
// thread of the backend's choosing. One backend per platform: the
// freedesktop.org notification service over D-Bus on Linux
// (linux/notifications_dbus.cpp).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vl::platform {

struct NotificationContent {
  std::string title;
  std::string body;  // plain text: shown as written
  // Every notification plays the system's default sound; nothing else
  // (subtitle, badge, attachments, links) is part of it.
};

class NotificationCenter {
 public:
  using AuthorizationDone = std::function<void(bool granted, std::optional<std::string> error)>;
  using AddDone = std::function<void(std::optional<std::string> error)>;  // nullopt: delivered
  using ResponseHandler = std::function<void(const std::string& identifier)>;

  virtual ~NotificationCenter() = default;

  // Routes the user's responses to this application's notifications (a click
  // on one) to `handler`, with the identifier given to add().
  [[nodiscard]] virtual Result<void> set_response_handler(ResponseHandler handler) = 0;
  // Asks whether notifications may be shown (and, where that means anything,
  // whether a notification service answers at all).
  virtual void request_authorization(AuthorizationDone done) = 0;
  // Hands one notification to the system, to be shown at once.
  virtual void add(const std::string& identifier, const NotificationContent& content, AddDone done) = 0;
};

struct NotificationCenterOptions {
  std::string app_name;       // the sending application's name, where the service shows one
  std::string desktop_entry;  // the application's desktop entry (Linux), for its icon and settings
  std::string bus_address;    // Linux, tests: a private bus instead of the session bus
  // Where the backend writes its own lines of the relay's log (macOS: the
  // delegate's protocol, foreground presentation); none when empty.
  std::function<void(std::string_view)> log;
};

std::unique_ptr<NotificationCenter> make_notification_center(NotificationCenterOptions options);

// --- the system opener ---------------------------------------------------------

enum class SearchPath { No, Yes };

struct SystemOpener {
  std::string_view program;
  SearchPath search = SearchPath::No;
};

inline constexpr SystemOpener kFreedesktopOpener{"xdg-open", SearchPath::Yes};
inline constexpr SystemOpener kMacOpener{"/usr/bin/open", SearchPath::No};

// The opener of this platform.
[[nodiscard]] const SystemOpener& system_opener();

// Runs `opener` with `args` (no shell), standard input, output and error on
// /dev/null and no other descriptor inherited, and waits for it to end.
// Returns its exit status, or an error when it could not be started.
Result<int> run_opener(const SystemOpener& opener, const std::vector<std::string>& args);

}  // namespace vl::platform
