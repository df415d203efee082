/*
 * Holds the application's long-lived parts and passes signals between them: page events go out as
 * scripts evaluated in the windows, focus reports go to listeners in the order they registered,
 * and exit tasks run once, last registered first.
 */
#include "core/app.h"

#include "base/paths.h"
#include "core/store.h"
#include "platform/page_bridge.h"

namespace vl {

App::App(Config config, std::unique_ptr<platform::Shell> shell)
    : config_(std::move(config)),
      shell_(std::move(shell)),
      stores_(std::make_unique<StoreRegistry>(app_data_dir(config_))) {}

App::~App() = default;

void App::emit(std::string_view event, const nlohmann::json& payload) {
  for (auto* w : shell_->windows()) emit_to(w->label(), event, payload);
}

void App::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  if (auto* w = shell_->window(label)) w->eval(emit_script(event, payload));
}

void App::at_exit(std::function<void()> task) { exit_tasks_.push_back(std::move(task)); }

void App::run_exit_tasks() {
  if (exit_ran_) return;
  // Set before the loop, so a task that calls back into this function returns at once instead of
  // running the list a second time.
  exit_ran_ = true;
  for (auto it = exit_tasks_.rbegin(); it != exit_tasks_.rend(); ++it) (*it)();
}

void App::exit(int status) { shell_->exit(status); }

void App::on_focus_change(std::function<void(const std::string&, bool)> listener) {
  focus_listeners_.push_back(std::move(listener));
}

void App::report_focus(const std::string& label, bool focused) {
  for (auto& l : focus_listeners_) l(label, focused);
}

}  // namespace vl
