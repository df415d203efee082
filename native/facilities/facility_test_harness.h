// Test support (vl_tests only): an App over a shell without windows, and a
// way to call its commands as a page would and wait (boundedly) for the answer.
//
//   FacilityHarness h(config);
//   register_http_facility(h.app);
//   auto outcome = h.call("http.fetch", {{"method", "PUT"}, ...});
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/app.h"
#include "platform/webview.h"

namespace vl::testing {

class WindowlessShell final : public platform::Shell {
 public:
  int run(const Config&, platform::PageInit, platform::ShellHooks) override { return 0; }
  Result<void> create_window(const WindowConfig&) override { return fail("no windows in tests"); }
  platform::AppWindow* window(std::string_view) override { return nullptr; }
  std::vector<platform::AppWindow*> windows() override { return {}; }
  void post(std::function<void()> task) override { task(); }
  void exit(int status) override { exits.push_back(status); }

  std::vector<int> exits;
};

// The calling page: its window label and the messages sent on its channels.
class RecordingCaller final : public Caller {
 public:
  explicit RecordingCaller(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  void send_channel(std::uint64_t id, const nlohmann::json& message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back({{"channel", id}, {"message", message}});
  }
  std::vector<nlohmann::json> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::string label_;
  mutable std::mutex mutex_;
  std::vector<nlohmann::json> messages_;
};

struct FacilityHarness {
  explicit FacilityHarness(Config config)
      : shell(new WindowlessShell), app(std::move(config), std::unique_ptr<platform::Shell>(shell)) {}

  // Dispatches like the bridge does and waits for the one answer (at most a minute).
  Reply::Outcome call(const std::string& command, nlohmann::json args = nlohmann::json::object(),
                      const std::string& label = "main") {
    auto promise = std::make_shared<std::promise<Reply::Outcome>>();
    auto future = promise->get_future();
    Invocation invocation{command, std::move(args), caller};
    if (label != caller->label()) invocation.caller = std::make_shared<RecordingCaller>(label);
    app.commands().dispatch(invocation, Reply([promise](Reply::Outcome o) { promise->set_value(std::move(o)); }));
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      return Reply::Outcome{false, nullptr, "no answer within a minute"};
    return future.get();
  }

  WindowlessShell* shell;  // owned by app
  App app;
  std::shared_ptr<RecordingCaller> caller = std::make_shared<RecordingCaller>("main");
};

}  // namespace vl::testing
