/*
 * Answers two separate questions: may a window call a command, and may a URL be fetched. The first
 * is settled by acl_allows from two fixed lists. For the second, http_scope_from makes a UrlScope
 * out of the Config, and url_in_scope tests each URL against it. The scope's domain must be in
 * lower case, as http_scope_from leaves it, because url_in_scope lowers only the URL's side before
 * comparing.
 */
#include "core/acl.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/config.h"

namespace vl {
namespace {

// Window labels, compared exactly. Both windows get the whole of kGrants, and a window with
// another label is refused every command.
constexpr std::array<std::string_view, 2> kGrantedWindows{"main", "quickadd"};

// The commands the pages may call, by facility. ui/bridge/commands.ts
// declares the ones the page uses; a granted command that this build does not
// implement is answered "Command X is granted but not implemented".
constexpr std::string_view kGrants[] = {
    // application information
    "app.bundle_type", "app.identifier", "app.name", "app.version", "app.shell_version",
    "app.supports_multiple_windows", "app.register_listener", "app.remove_listener",
    // events
    "event.emit", "event.emit_to", "event.listen", "event.unlisten",
    // images
    "image.new", "image.from_bytes", "image.from_path", "image.rgba", "image.size",
    // menus
    "menu.new", "menu.new_default", "menu.append", "menu.prepend", "menu.insert", "menu.remove", "menu.remove_at",
    "menu.items", "menu.get", "menu.popup", "menu.text", "menu.set_text", "menu.is_enabled", "menu.set_enabled",
    "menu.is_checked", "menu.set_checked", "menu.set_icon", "menu.set_accelerator", "menu.set_as_app_menu",
    "menu.set_as_window_menu", "menu.set_as_app_window_menu", "menu.set_as_app_help_menu",
    // paths
    "path.resolve", "path.resolve_directory", "path.normalize", "path.join", "path.dirname", "path.basename",
    "path.extname", "path.is_absolute",
    // menu-bar icons
    "tray.new", "tray.get_by_id", "tray.remove_by_id", "tray.set_icon", "tray.set_icon_as_template",
    "tray.set_icon_with_template", "tray.set_menu", "tray.set_show_menu_on_left_click", "tray.set_temp_dir_path",
    "tray.set_title", "tray.set_tooltip", "tray.set_visible",
    // web view information
    "webview.list", "webview.position", "webview.size", "webview.toggle_devtools",
    // window information
    "window.title", "window.theme", "window.scale_factor", "window.inner_position", "window.outer_position",
    "window.inner_size", "window.outer_size", "window.is_visible", "window.is_focused", "window.is_enabled",
    "window.is_fullscreen", "window.is_maximized", "window.is_minimized", "window.is_maximizable",
    "window.is_minimizable", "window.is_resizable", "window.is_closable", "window.is_decorated",
    "window.is_always_on_top", "window.list", "window.current_monitor", "window.primary_monitor",
    "window.available_monitors", "window.monitor_from_point", "window.cursor_position", "window.activity_name",
    "window.scene_identifier", "window.toggle_maximize",
    // window actions
    "window.show", "window.hide", "window.set_focus", "window.content_shrank",
    // native resources
    "resources.close",
    // key-value store
    "store.load", "store.get_store", "store.get", "store.set", "store.has", "store.delete", "store.clear",
    "store.reset", "store.keys", "store.values", "store.entries", "store.length", "store.reload", "store.save",
    // credential storage (the session tokens)
    "credentials.get", "credentials.set", "credentials.delete",
    // copies of attachments waiting for upload
    "attachments.keep", "attachments.read", "attachments.discard", "attachments.list",
    // launch at login
    "autostart.is_enabled", "autostart.enable", "autostart.disable",
    // HTTP client (scoped, see url_in_scope)
    "http.fetch", "http.fetch_send", "http.fetch_read_body", "http.fetch_cancel", "http.fetch_cancel_body",
    // system opener: granted, but the facility itself refuses page calls
    "opener.open_url",
    // updater and process
    "updater.check", "updater.download", "updater.install", "updater.download_and_install",
    "process.exit", "process.restart",
};

// The lambda takes unsigned char because tolower is undefined for negative char values, which
// bytes above 127 can be.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// One host name label: 1 to 63 letters, digits or hyphens, with no hyphen at either end. "a-b"
// passes; "-a", "a_b" and "" fail.
bool is_label(std::string_view l) {
  if (l.empty() || l.size() > 63 || l.front() == '-' || l.back() == '-') return false;
  return std::all_of(l.begin(), l.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

}  // namespace

// The dot alone decides: "store.get" is a facility command, "ping" is not.
bool is_facility_command(std::string_view command) { return command.find('.') != std::string_view::npos; }

bool acl_allows(std::string_view command, std::string_view window_label) {
  // The match is exact, with no wildcards or prefixes, so a new command needs its own entry in
  // kGrants.
  if (std::find(std::begin(kGrants), std::end(kGrants), command) == std::end(kGrants)) return false;
  return std::find(kGrantedWindows.begin(), kGrantedWindows.end(), window_label) != kGrantedWindows.end();
}

// The span views a static array, so it stays valid for the life of the program.
std::span<const std::string_view> granted_commands() { return kGrants; }

UrlScope http_scope_from(const Config& config) {
  return UrlScope{lower(config.storage_domain), config.storage_port.value_or(443)};
}

// Accepts https URLs whose host lies below the scope's domain, on the scope's port. With domain
// "example.com" and port 443, host "a.example.com" passes, while "example.com" itself and
// "a.example.com:8443" are refused.
bool url_in_scope(const UrlScope& scope, std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  // An empty domain refuses every URL; without that test the suffix below would be a lone ".".
  if (scope.domain.empty() || url.size() < kScheme.size() || lower(url.substr(0, kScheme.size())) != kScheme) return false;
  std::string_view rest = url.substr(kScheme.size());
  // The authority ends at the first of these characters, so "other.test?.example.com" is judged by
  // "other.test". With none of them, end is npos and the whole rest is taken.
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  // Text before "@" is not the host, so such URLs are refused instead of being taken apart.
  if (authority.find('@') != std::string_view::npos) return false;  // no user info
  std::string host = lower(authority);
  int port = 443;
  if (auto colon = host.rfind(':'); colon != std::string::npos) {
    std::string digits = host.substr(colon + 1);
    host.resize(colon);
    // Five digits at most keep stoi within int: the largest value is 99999. A colon with nothing
    // after it is refused.
    if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return false;
    port = std::stoi(digits);
  }
  // port starts at 443, so a URL without a port and one with ":443" are treated alike.
  if (port != scope.port) return false;
  // A single final dot names the same host, so "a.example.com." passes. With two, one is left and
  // the suffix test fails.
  if (!host.empty() && host.back() == '.') host.pop_back();
  // The leading dot makes the match start at a label boundary; without it "badexample.com" would
  // pass for "example.com".
  const std::string suffix = "." + scope.domain;
  // The host must be longer than the suffix, so something always stands before the domain.
  if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  // For "a.b.example.com" this is "a.b". It views the buffer of `host`, which must not change from
  // here on.
  std::string_view labels(host.data(), host.size() - suffix.size());
  size_t start = 0;
  while (true) {
    size_t dot = labels.find('.', start);
    // Every label in front of the domain is checked, which also refuses percent signs, backslashes
    // and empty labels: "a..example.com" leaves "a.", whose second label is empty.
    if (!is_label(labels.substr(start, dot == std::string_view::npos ? labels.npos : dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::string scope_refusal(std::string_view url) { return "url not allowed on the configured scope: " + std::string(url); }

}  // namespace vl
