// The shell's own facilities: application information, events between pages,
// window actions, native resource handles and the (refusing) system opener.
#include "core/app.h"
#include "core/facilities.h"

namespace vl {
namespace {

// Window operations act on the calling window, or on `label` when given.
platform::AppWindow* target_window(App& app, const Invocation& call, Reply& reply) {
  auto label = arg_optional_string(call, "label");
  if (!label) {
    reply.reject(label.error().message);
    return nullptr;
  }
  const std::string& name = label->value_or(call.window());
  platform::AppWindow* w = app.shell().window(name);
  if (!w) reply.reject("window not found: " + name);
  return w;
}

void window_command(App& app, const char* name, std::function<json(platform::AppWindow&)> op) {
  app.commands().add(name, Access::Granted, [&app, op](const Invocation& call, Reply reply) {
    if (auto* w = target_window(app, call, reply)) reply.resolve(op(*w));
  });
}

}  // namespace

Result<void> register_shell_facility(App& app) {
  auto& c = app.commands();
  const Config& cfg = app.config();

  // Application information.
  c.add("app.version", Access::Granted, [&cfg](const Invocation&, Reply r) { r.resolve(cfg.version_text); });
  c.add("app.name", Access::Granted, [&cfg](const Invocation&, Reply r) { r.resolve(cfg.product_name); });
  c.add("app.identifier", Access::Granted, [&cfg](const Invocation&, Reply r) { r.resolve(cfg.identifier); });
  c.add("app.shell_version", Access::Granted, [](const Invocation&, Reply r) { r.resolve(VELBROOK_SHELL_VERSION); });
  c.add("app.bundle_type", Access::Granted, [](const Invocation&, Reply r) { r.resolve(VELBROOK_BUNDLE_TYPE); });
  c.add("app.supports_multiple_windows", Access::Granted, [](const Invocation&, Reply r) { r.resolve(true); });

  // Events between pages: the native side relays them to the windows.
  c.add("event.emit", Access::Granted, [&app](const Invocation& call, Reply r) {
    auto event = arg_string(call, "event");
    if (!event) return r.reject(event.error().message);
    app.emit(*event, call.args.value("payload", json()));
    r.resolve(nullptr);
  });
  c.add("event.emit_to", Access::Granted, [&app](const Invocation& call, Reply r) {
    auto target = arg_string(call, "target");
    if (!target) return r.reject(target.error().message);
    auto event = arg_string(call, "event");
    if (!event) return r.reject(event.error().message);
    app.emit_to(*target, *event, call.args.value("payload", json()));
    r.resolve(nullptr);
  });
  // Listeners live in the page; these only acknowledge.
  c.add("event.listen", Access::Granted, [](const Invocation&, Reply r) { r.resolve(nullptr); });
  c.add("event.unlisten", Access::Granted, [](const Invocation&, Reply r) { r.resolve(nullptr); });

  // Windows.
  window_command(app, "window.show", [](platform::AppWindow& w) { w.show(); return json(); });
  window_command(app, "window.hide", [](platform::AppWindow& w) { w.hide(); return json(); });
  window_command(app, "window.set_focus", [](platform::AppWindow& w) { w.focus(); return json(); });
  window_command(app, "window.content_shrank", [](platform::AppWindow& w) { w.content_shrank(); return json(); });
  window_command(app, "window.is_visible", [](platform::AppWindow& w) { return json(w.is_visible()); });
  window_command(app, "window.is_focused", [](platform::AppWindow& w) { return json(w.is_focused()); });
  window_command(app, "window.title", [](platform::AppWindow& w) { return json(w.title()); });

  // Native resource handles.
  c.add("resources.close", Access::Granted, [&app](const Invocation& call, Reply r) {
    auto rid = arg_u64(call, "rid");
    if (!rid) return r.reject(rid.error().message);
    app.resources().close(*rid);
    r.resolve(nullptr);
  });

  // The system opener is set up without any permission for page calls.
  c.add("opener.open_url", Access::Granted, [](const Invocation& call, Reply r) {
    r.reject("Not allowed to open url " + call.args.value("url", std::string()));
  });

  // Focus changes reach the window's own page as events.
  app.on_focus_change([&app](const std::string& label, bool focused) { app.emit_to(label, "focus-changed", focused); });
  return {};
}

}  // namespace vl
