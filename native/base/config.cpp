/*
 * Turns two JSON texts, one for the application and one for the deployment, into a single Config.
 * build_config parses both, copies the keys it finds over the defaults that Config and
 * WindowConfig start with, and finishes by passing the version text to parse_semver. Failures
 * return as Result errors: exceptions from the JSON library's conversions are caught inside
 * build_config and turned into messages. The version is parsed last because its text comes from
 * the application JSON.
 */
#include "base/config.h"

#include <charconv>
#include <nlohmann/json.hpp>

namespace vl {
namespace {

using nlohmann::json;

// Accepts "0" and "10" but refuses "", "01" and "+1", so each number has one spelling.
bool valid_numeric(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return s.size() == 1 || s[0] != '0';
}

// Checks dot-separated identifiers made of ASCII letters, digits and "-". With numeric_rule an
// identifier of digits alone may not start with 0: "rc.01" fails and "rc.0a" passes. Build
// metadata is checked without that rule, so "001" is valid there.
bool valid_identifiers(std::string_view s, bool numeric_rule) {
  if (s.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (id.empty()) return false;
    bool all_digits = true;
    for (char c : id) {
      bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!alnum) return false;
      if (c < '0' || c > '9') all_digits = false;
    }
    if (numeric_rule && all_digits && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    // After a trailing dot start equals s.size(). substr accepts that and gives an empty
    // identifier, which the next round refuses.
    start = dot + 1;
  }
}

// A missing or null key leaves `out` at its default. A value that cannot convert to T throws
// json::exception, which build_config catches. On a value that is not an object find returns
// end(), so nothing is read.
template <class T>
void read(const json& j, const char* key, T& out) {
  if (auto it = j.find(key); it != j.end() && !it->is_null()) out = it->get<T>();
}

}  // namespace

// The pointer leads into `windows`, so it holds only while this Config lives and that vector is
// unchanged. With duplicate labels the first wins.
const WindowConfig* Config::window(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  // The build part is cut off before looking for "-", because it may contain one: "1.2.3+a-b" has
  // build "a-b" and no pre-release.
  if (auto plus = rest.find('+'); plus != rest.npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return fail("invalid build metadata in version '" + std::string(text) + "'");
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != rest.npos) {
    v.pre = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return fail("invalid pre-release in version '" + std::string(text) + "'");
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    size_t dot = rest.find('.');
    if ((i < 2) != (dot != rest.npos)) return fail("invalid version '" + std::string(text) + "'");
    std::string_view num = rest.substr(0, dot);
    if (!valid_numeric(num)) return fail("invalid version '" + std::string(text) + "'");
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), *parts[i]);
    // The digits are already checked, so this catches numbers too large for 64 bits.
    if (ec != std::errc{} || p != num.data() + num.size()) return fail("invalid version '" + std::string(text) + "'");
    rest = dot == rest.npos ? std::string_view{} : rest.substr(dot + 1);
  }
  return v;
}

Result<Config> build_config(std::string_view app_json, std::string_view deploy_json) {
  // With exceptions off, a syntax error gives a discarded value, which also fails the is_object
  // test below.
  json app = json::parse(app_json, nullptr, false);
  json dep = json::parse(deploy_json, nullptr, false);
  if (!app.is_object()) return fail("application configuration is not a JSON object");
  if (!dep.is_object()) return fail("deployment configuration is not a JSON object");
  Config c;
  try {
    read(app, "productName", c.product_name);
    read(app, "version", c.version_text);
    read(app, "identifier", c.identifier);
    read(app, "packageName", c.package_name);
    read(app, "authors", c.authors);
    read(app, "description", c.description);
    read(app, "issueTracker", c.issue_tracker);
    read(app, "icons", c.icons);
    for (const auto& w : app.value("windows", json::array())) {
      WindowConfig wc;
      read(w, "label", wc.label);
      read(w, "title", wc.title);
      read(w, "url", wc.url);
      read(w, "width", wc.width);
      read(w, "height", wc.height);
      read(w, "center", wc.center);
      read(w, "visible", wc.visible);
      read(w, "resizable", wc.resizable);
      read(w, "maximizable", wc.maximizable);
      read(w, "minimizable", wc.minimizable);
      read(w, "closable", wc.closable);
      read(w, "decorations", wc.decorations);
      read(w, "transparent", wc.transparent);
      read(w, "shadow", wc.shadow);
      read(w, "alwaysOnTop", wc.always_on_top);
      read(w, "skipTaskbar", wc.skip_taskbar);
      read(w, "focus", wc.focus);
      read(w, "focusable", wc.focusable);
      read(w, "dragDropEnabled", wc.drag_drop_enabled);
      if (wc.label.empty()) return fail("window declaration without a label");
      c.windows.push_back(std::move(wc));
    }
    read(dep, "apiOrigin", c.api_origin);
    read(dep, "webOrigin", c.web_origin);
    read(dep, "storageDomain", c.storage_domain);
    // Unlike read, this skips a value that is not an integer instead of failing, and
    // http_scope_from then uses port 443.
    if (dep.contains("storagePort") && dep["storagePort"].is_number_integer()) c.storage_port = dep["storagePort"].get<int>();
    read(dep, "testing", c.testing);
    read(dep, "idempotencyKeys", c.idempotency_keys);
    if (auto u = dep.find("updater"); u != dep.end()) {
      read(*u, "endpoints", c.updater.endpoints);
      read(*u, "pubkey", c.updater.pubkey);
    }
  } catch (const json::exception& e) {
    return fail(std::string("configuration value of the wrong type: ") + e.what());
  }
  // A missing "version" leaves the text empty, which parse_semver refuses, so the key is required.
  auto v = parse_semver(c.version_text);
  if (!v) return v.error();
  c.version = *v;
  return c;
}

}  // namespace vl
