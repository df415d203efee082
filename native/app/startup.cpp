#include "app/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "app/command_line.h"
#include "core/app.h"
#include "core/facilities.h"
#include "platform/hotkeys.h"
#include "platform/instance.h"
#include "update/process.h"
#include "update/updater.h"

namespace vl {

namespace {

constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;  // exactly 8 MiB
constexpr int kPanicStatus = 101;
// How long `--quit` waits for the running instance to end.
constexpr std::chrono::seconds kQuitWait{10};

[[noreturn]] void die(const std::string& message) {
  std::cerr << message << std::endl;
  std::exit(kPanicStatus);
}

// Builds the configuration record on its own thread with a fixed, deep stack,
// so the build does not depend on the size of the main thread's stack.
Config build_config_on_thread() {
  struct Job {
    std::optional<Result<Config>> result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigThreadStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        pthread_setname_np(pthread_self(), "gen-ctx-create");
        static_cast<Job*>(p)->result.emplace(build_embedded_config());
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) die(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result)
    die("the generated context failed during creation" +
        (job.result ? ": " + job.result->error().message : std::string()));
  return std::move(job.result->value());
}

nlohmann::json page_config(const Config& c) {
  return {{"productName", c.product_name},
          {"version", c.version_text},
          {"identifier", c.identifier},
          {"apiOrigin", c.api_origin},
          {"webOrigin", c.web_origin},
          {"storageDomain", c.storage_domain},
          {"idempotencyKeys", c.idempotency_keys},
          // The page words shortcuts and the tray after the platform.
          {"platform", platform::key_convention() == platform::KeyConvention::MacOS ? "macos" : "linux"}};
}

// What a start asks of the application, performed as its menu item would be.
void perform_action(App& app, Action action) {
  switch (action) {
    case Action::QuickAdd:
      return handle_menu_event(app, "quick_add");
    case Action::Settings:
      return handle_menu_event(app, "settings");
    case Action::Quit:
      return handle_menu_event(app, "quit");
    case Action::None:
      return;  // starting again while running shows or creates no window
  }
}

// The start-up hook: runs once, after the configured windows exist.
Result<void> setup_hook(App& app) {
  // 1. Accessory activation policy: Linux has no Dock; the platform shell
  //    already keeps the application out of any application switcher.
  notifications_setup(app);                          // 2
  if (auto r = create_tray_icon(app); !r) return r;  // 3, 4
  if (auto r = register_global_shortcut_facility(app); !r) return r;  // 5
  register_saved_quick_add_shortcut(app);            // 6, 7
  return convert_quick_add_panel(app);               // 8
}

void register_app_commands(App& app) {
  app.commands().add("send_notification", Access::Anyone, [&app](const Invocation& call, Reply reply) {
    auto title = arg_string(call, "title");
    if (!title) return reply.reject(title.error().message);
    auto body = arg_string(call, "body");
    if (!body) return reply.reject(body.error().message);
    auto url = arg_string(call, "url");
    if (!url) return reply.reject(url.error().message);
    send_notification(app, *title, *body, *url);
    reply.resolve(nullptr);
  });
  // Whether the settings screen can offer a shortcut, the command to bind in
  // the desktop's keyboard settings where it cannot, the shortcut in effect
  // (which is not the saved one when that was refused at start-up) and, where
  // the desktop binds the key itself, its words for the key it bound (null
  // otherwise).
  app.commands().add("quick_add_shortcut_status", Access::Anyone, [&app](const Invocation&, Reply reply) {
    const std::string trigger = quick_add_shortcut_trigger();
    const auto in_effect = quick_add_shortcut_in_effect();
    reply.resolve({{"available", quick_add_shortcuts_available()},
                   {"command", app.config().package_name + " --quick-add"},
                   {"accelerator", in_effect ? json(*in_effect) : json(nullptr)},
                   {"trigger", trigger.empty() ? json(nullptr) : json(trigger)}});
  });
  app.commands().add("set_quick_add_shortcut", Access::Anyone, [&app](const Invocation& call, Reply reply) {
    auto accelerator = arg_string(call, "accelerator");
    if (!accelerator) return reply.reject(accelerator.error().message);
    auto r = set_quick_add_shortcut(app, *accelerator);
    if (!r) return reply.reject(r.error().message);
    reply.resolve(nullptr);
  });
  app.commands().add("set_tasks_waiting", Access::Anyone, [&app](const Invocation& call, Reply reply) {
    auto count = arg_u64(call, "count");
    if (!count) return reply.reject(count.error().message);
    set_tasks_waiting(app, *count);
    reply.resolve(nullptr);
  });
}

}  // namespace

int run(int argc, char** argv) {
  record_launch(argc, argv);  // before anything can replace the executable: a restart starts this path again
  wait_for_replaced_process();
  if (auto tidy = recover_interrupted_install(launch().executable); !tidy)
    std::cerr << tidy.error().message << std::endl;
  Config config = build_config_on_thread();
  auto command_line = parse_command_line({argv + 1, argv + argc}, config.package_name);
  if (!command_line) {
    std::cerr << command_line.error().message << "\n\n" << usage_text(config.package_name) << std::flush;
    return kUsageStatus;
  }
  if (command_line->help) {
    std::cout << usage_text(config.package_name) << std::flush;
    return 0;
  }
  if (command_line->version) {
    std::cout << config.product_name << " " << config.version_text << std::endl;
    return 0;
  }

  // One instance per user session: a later start hands its action over and ends.
  const Action action = command_line->action;
  platform::InstanceRequest request{
      .identifier = config.identifier,
      .action = std::string(action_name(action)),
      .actions = {std::string(action_name(Action::QuickAdd)), std::string(action_name(Action::Settings)),
                  std::string(action_name(Action::Quit))},
      .if_none = action == Action::Quit ? platform::IfNoneRunning::Stop : platform::IfNoneRunning::Start,
      .wait_for_end = action == Action::Quit ? std::chrono::milliseconds(kQuitWait) : std::chrono::milliseconds(0),
  };
  auto claim = platform::claim_instance(request);
  if (!claim) {
    std::cerr << claim.error().message << std::endl;
    return 1;
  }
  switch (claim->role) {
    case platform::InstanceRole::HandedOver:
      return 0;
    case platform::InstanceRole::NotRunning:
      std::cerr << config.product_name << " is not running" << std::endl;
      return 0;
    case platform::InstanceRole::Alone:
      if (!claim->note.empty()) std::cerr << claim->note << std::endl;
      break;
    case platform::InstanceRole::Primary:
      break;
  }
  std::unique_ptr<platform::PrimaryInstance> primary = std::move(claim->primary);

  App app(std::move(config), platform::make_shell());

  // Facilities, in their fixed order; any failure here stops the start.
  using Step = Result<void> (*)(App&);
  for (Step step : {register_autostart_facility, register_shell_facility, register_store_facility,
                    register_credentials_facility, register_panel_facility, register_updater_facility,
                    register_process_facility, register_http_facility, register_kept_files_facility}) {
    if (auto r = step(app); !r) die("error while running Velbrook desktop: " + r.error().message);
  }
  register_app_commands(app);

  platform::ShellHooks hooks;
  hooks.on_ready = [&app, &primary, action] {
    if (auto r = setup_hook(app); !r)
      die("Failed to setup app: error encountered during setup hook: " + r.error().message);
    perform_action(app, action);
    if (primary) primary->serve([&app](const std::string& name) { perform_action(app, action_from_name(name)); });
  };
  hooks.on_invoke = [&app](Invocation call, Reply reply) { app.commands().dispatch(call, std::move(reply)); };
  hooks.on_focus_change = [&app](const std::string& label, bool focused) { app.report_focus(label, focused); };
  hooks.on_exit = [&app, &primary] {
    if (primary) primary->ending();
    app.run_exit_tasks();
  };

  return app.shell().run(app.config(), platform::PageInit{page_config(app.config())}, std::move(hooks));
}

}  // namespace vl
