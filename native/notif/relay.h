// The notification relay: posts the page's notifications through the system
// notification center and opens a notification's link when the user clicks it.
// Every step is one line in the relay's log (notif/log.h).
//
//   Relay relay(center, pending_urls::STORE, notif::log, notif::open_detached);
//   relay.setup();                            // once, at start-up
//   relay.send("Task assigned", "Ship it", "https://web.example/app/workspace/1");
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "notif/pending_urls.h"
#include "platform/notifications.h"

namespace vl::notif {

// Notification identifiers of this run: "vl_0", "vl_1", ... (never stored).
class IdentifierCounter {
 public:
  [[nodiscard]] std::string next() { return "vl_" + std::to_string(next_.fetch_add(1, std::memory_order_relaxed)); }

 private:
  std::atomic<std::uint64_t> next_{0};
};

class Relay {
 public:
  using Log = std::function<void(std::string_view)>;
  using Open = std::function<void(std::vector<std::string> opener_args)>;

  Relay(platform::NotificationCenter& center, PendingUrls& pending, Log log, Open open)
      : center_(center), pending_(pending), log_(std::move(log)), open_(std::move(open)) {}
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Routes clicks to the relay and asks for permission to notify; the answer
  // is only logged.
  void setup();
  // Posts one notification and remembers its link; returns once the request is
  // handed over (the outcome is only logged).
  void send(const std::string& title, const std::string& body, const std::string& url);
  // The user clicked the notification `identifier`.
  void did_receive_response(const std::string& identifier);

 private:
  platform::NotificationCenter& center_;
  PendingUrls& pending_;
  Log log_;
  Open open_;
  IdentifierCounter ids_;
};

}  // namespace vl::notif
