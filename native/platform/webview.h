// The desktop web-view shell: windows that host the embedded page, the bridge
// between page and native code, and the event loop.
//
// One backend per platform (linux/webview_gtk.cpp now). The application core
// (core/app.cpp, app/startup.cpp) drives it through this interface only.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/config.h"
#include "base/invocation.h"
#include "base/result.h"

namespace vl::platform {

using nlohmann::json;

class AppWindow {
 public:
  virtual ~AppWindow() = default;
  virtual const std::string& label() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;  // bring to the front and give keyboard focus
  [[nodiscard]] virtual bool is_visible() const = 0;
  [[nodiscard]] virtual bool is_focused() const = 0;
  [[nodiscard]] virtual std::string title() const = 0;
  // The page's drawn content has shrunk: where the web engine would keep what
  // it drew before in the area given up, the window drops it. Nothing to do
  // where the engine does not (the default).
  virtual void content_shrank() {}
  // Runs a script in the window's page (fire and forget).
  virtual void eval(const std::string& script) = 0;
  // The native toolkit window (GtkWindow* on Linux, NSWindow* on macOS), for
  // platform code that needs more than this interface (the panel conversion).
  [[nodiscard]] virtual void* native_handle() const = 0;
};

struct ShellHooks {
  std::function<void()> on_ready;  // loop running, configured windows created
  std::function<void(Invocation, Reply)> on_invoke;
  std::function<void(const std::string& label, bool focused)> on_focus_change;
  std::function<void(const std::string& label)> on_window_destroyed;
  std::function<void()> on_exit;  // the loop is about to end: last chance to save
};

struct PageInit {
  // Set on the page's window object before any page script runs.
  json config;  // non-secret configuration values the page needs
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Runs the event loop until exit(); returns the exit status.
  virtual int run(const Config& config, PageInit init, ShellHooks hooks) = 0;
  virtual Result<void> create_window(const WindowConfig& window) = 0;
  [[nodiscard]] virtual AppWindow* window(std::string_view label) = 0;
  [[nodiscard]] virtual std::vector<AppWindow*> windows() = 0;
  // Thread-safe: runs `task` on the main thread.
  virtual void post(std::function<void()> task) = 0;
  // Ends the loop with `status` after on_exit has run.
  virtual void exit(int status) = 0;
};

std::unique_ptr<Shell> make_shell();

}  // namespace vl::platform
