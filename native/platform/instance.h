// One instance per user session: the application owns its identifier as a
// name on the session bus and exports org.freedesktop.Application
// (Activate, ActivateAction). A later start hands its request to the owner
// and ends.
//
//   auto claim = platform::claim_instance({.identifier = id, .action = "quick-add"});
//   if (!claim) die(claim.error().message);
//   switch (claim->role) { case InstanceRole::HandedOver: return 0; ... }
//   claim->primary->serve([&](const std::string& action) { ... });   // once the application is ready
//
// One backend per platform (linux/instance_dbus.cpp; on macOS the system
// keeps one instance of an application bundle).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace vl::platform {

// The instance that owns the name. Requests of later starts reach it on the
// main thread while the event loop runs; those that arrive before serve() are
// kept, in order, until then.
class PrimaryInstance {
 public:
  using ActionHandler = std::function<void(const std::string& action)>;  // "" for a plain activation

  virtual ~PrimaryInstance() = default;  // releases the name
  virtual void serve(ActionHandler handler) = 0;
  // The application is ending: later starts are told so, wait for this
  // process to end and then start anew (rather than hand over to it).
  virtual void ending() = 0;
};

enum class InstanceRole {
  Primary,     // this process is the instance (`primary` is set)
  HandedOver,  // the running instance took the request
  NotRunning,  // none runs, and the request was only for a running one
  Alone,       // no session bus: this process runs without knowing of others (`note` says so)
};

enum class IfNoneRunning { Start, Stop };

struct InstanceRequest {
  std::string identifier;  // the application identifier, e.g. "dev.velbrook.companion"
  std::string action;      // "" to activate, or the action's name
  // The names of the actions the application performs; other names are
  // refused to the starts that ask for them.
  std::vector<std::string> actions;
  IfNoneRunning if_none = IfNoneRunning::Start;
  // After handing over, wait this long at most for the running instance to
  // end (a quit request; one that does not end in time is an error); zero:
  // return at once.
  std::chrono::milliseconds wait_for_end{0};
};

struct InstanceClaim {
  InstanceRole role = InstanceRole::Alone;
  std::unique_ptr<PrimaryInstance> primary;
  std::string note;
};

// Owns the name or hands the request over. The activation token the desktop
// gave this start (XDG_ACTIVATION_TOKEN, DESKTOP_STARTUP_ID) travels with the
// request, so the running instance's window may take the focus. An error:
// the request reached no instance and none could be started, or the
// instance asked to end did not end in time.
[[nodiscard]] Result<InstanceClaim> claim_instance(const InstanceRequest& request);

}  // namespace vl::platform
