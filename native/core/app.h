// The running application: configuration, command surface, facilities and the
// shell. The start-up sequence is app/startup.cpp.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/config.h"
#include "core/commands.h"
#include "core/resources.h"
#include "platform/webview.h"

namespace vl {

class StoreRegistry;

class App {
 public:
  App(Config config, std::unique_ptr<platform::Shell> shell);
  ~App();

  const Config& config() const { return config_; }
  platform::Shell& shell() { return *shell_; }
  CommandSurface& commands() { return commands_; }
  StoreRegistry& stores() { return *stores_; }
  ResourceTable& resources() { return resources_; }

  // Events to the pages: to every window, or to the window with `label`.
  void emit(std::string_view event, const nlohmann::json& payload);
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload);

  // Clean-up run once when the application ends (stores saved, tray removed).
  void at_exit(std::function<void()> task);
  void run_exit_tasks();
  // Ends the application with `status` after the exit tasks.
  void exit(int status);

  // Focus reports of windows, for the facilities that follow them.
  void on_focus_change(std::function<void(const std::string& label, bool focused)> listener);
  void report_focus(const std::string& label, bool focused);

 private:
  Config config_;
  std::unique_ptr<platform::Shell> shell_;
  CommandSurface commands_;
  std::unique_ptr<StoreRegistry> stores_;
  ResourceTable resources_;
  std::vector<std::function<void()>> exit_tasks_;
  std::vector<std::function<void(const std::string&, bool)>> focus_listeners_;
  bool exit_ran_ = false;
};

}  // namespace vl
