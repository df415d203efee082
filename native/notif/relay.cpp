/*
 * Ties sending and clicking together through the pending links: send stores a link under a new id
 * and submits the notification, and a click takes that link out and hands it to the opener. Each
 * step is logged. The free functions at the end hold the single relay of the process, so
 * notifications_setup has to run before send_notification can show anything.
 */
#include "notif/relay.h"

#include <cstdlib>
#include <iostream>

#include "core/app.h"
#include "core/facilities.h"
#include "notif/log.h"
#include "notif/opener.h"

namespace vl {
namespace notif {

void Relay::setup() {
  log_("[setup] starting notification setup");
  if (center_.set_response_handler([this](const std::string& id) { did_receive_response(id); }))
    log_("[setup] delegate set on notification center");
  // The callback holds its own copy of the log function and does not use the relay.
  center_.request_authorization([log = log_](bool granted, std::optional<std::string> error) {
    if (error) log("[setup] auth error: " + *error);
    log(std::string("[setup] auth granted: ") + (granted ? "true" : "false"));
  });
  log_("[setup] authorization requested");
}

void Relay::send(const std::string& title, const std::string& body, const std::string& url) {
  std::string id = ids_.next();
  log_("[send] id=" + id + " title=" + title);
  // The link is stored before the notification is submitted, so a click finds it however early it
  // comes.
  pending_.insert(id, url);
  center_.add(id, {title, body}, [log = log_](std::optional<std::string> error) {
    if (!error) return log("[send] delivered OK");
    log("[send] delivery ERROR: " + (error->empty() ? std::string("unknown error") : *error));
  });
  log_("[send] request submitted");
}

void Relay::did_receive_response(const std::string& identifier) {
  log_("[delegate] did_receive_response called");
  log_("[delegate] notification clicked: " + identifier);
  // Taking removes the link, so a second click on the same notification opens nothing.
  auto url = pending_.take(identifier);
  if (!url) return;  // already opened, evicted, or not from this run
  auto args = opener_arguments(*url);
  if (!args) {
    log_("[delegate] not opening URL (" + args.error().message + "): " + *url);
    return;
  }
  log_("[delegate] opening URL: " + *url);
  open_(std::move(*args));
}

}  // namespace notif

namespace {
notif::Relay* relay = nullptr;  // lives until the process ends, like the center it listens to
}

void notifications_setup(App& app) {
  // A repeated call keeps the first relay and does not register a second click handler.
  if (relay) return;
  if (app.config().testing) {
    // Test runs keep their logs apart; a real deployment always writes to /tmp/vl-notif.log.
    if (const char* path = std::getenv("VELBROOK_NOTIF_LOG"); path && *path) notif::set_log_path(path);
  }
  platform::NotificationCenterOptions options;
  options.app_name = app.config().product_name;
  options.desktop_entry = app.config().identifier;
  options.log = notif::log;
  // Ownership is given up on purpose: the handler registered in setup holds a pointer to the
  // relay, so neither object is ever destroyed.
  auto* center = platform::make_notification_center(std::move(options)).release();
  relay = new notif::Relay(*center, notif::pending_urls::STORE, notif::log, notif::open_detached);
  relay->setup();
}

void send_notification(App&, const std::string& title, const std::string& body, const std::string& url) {
  if (!relay) {
    std::cerr << "notification not shown: the relay is not set up" << std::endl;
    return;
  }
  relay->send(title, body, url);
}

}  // namespace vl
