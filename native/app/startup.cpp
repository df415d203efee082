#include "app/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "core/app.h"
#include "core/facilities.h"
#include "update/process.h"
#include "update/updater.h"

namespace vl {

namespace {

constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;  // exactly 8 MiB
constexpr int kPanicStatus = 101;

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
  return {{"productName", c.product_name}, {"version", c.version_text}, {"identifier", c.identifier},
          {"apiOrigin", c.api_origin},     {"webOrigin", c.web_origin},   {"storageDomain", c.storage_domain},
          {"idempotencyKeys", c.idempotency_keys}};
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
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << config.product_name << " " << config.version_text << std::endl;
      return 0;
    }
  }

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
  hooks.on_ready = [&app] {
    if (auto r = setup_hook(app); !r)
      die("Failed to setup app: error encountered during setup hook: " + r.error().message);
  };
  hooks.on_invoke = [&app](Invocation call, Reply reply) { app.commands().dispatch(call, std::move(reply)); };
  hooks.on_focus_change = [&app](const std::string& label, bool focused) { app.report_focus(label, focused); };
  hooks.on_exit = [&app] { app.run_exit_tasks(); };

  return app.shell().run(app.config(), platform::PageInit{page_config(app.config())}, std::move(hooks));
}

}  // namespace vl
