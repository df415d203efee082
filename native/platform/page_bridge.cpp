/*
 * Builds the address a window loads and the scripts native code runs in its page, reads the calls
 * the page posts back, and filters top-level navigation. Values enter the scripts as dumped JSON,
 * which quotes and escapes strings. The address and the navigation check ask the same helper for
 * the development server, so both follow one setting.
 */
#include "platform/page_bridge.h"

#include <cstdlib>

extern "C" const char vl_bridge_js[];

namespace vl {
namespace {

std::string_view dev_server(bool testing) {
  // An unset variable and a non-testing run both end as an empty view, which callers take as no
  // server.
  const char* dev = testing ? std::getenv("VELBROOK_DEV_SERVER") : nullptr;
  return dev ? std::string_view(dev) : std::string_view();
}

}  // namespace

std::string page_url(std::string_view page, bool testing) {
  std::string_view dev = dev_server(testing);
  // The development server's address replaces the whole URL, so `page` is ignored then.
  return dev.empty() ? std::string(kPageOrigin) + std::string(page) : std::string(dev);
}

std::string page_init_script(std::string_view label, const nlohmann::json& config) {
  nlohmann::json init = {{"label", label}, {"config", config}};
  return "window.__VELBROOK_INIT__=" + init.dump() + ";\n" + vl_bridge_js;
}

std::string emit_script(std::string_view event, const nlohmann::json& payload) {
  // The && guard makes the script do nothing in a page where the bridge object does not exist.
  return "window.__VELBROOK__&&window.__VELBROOK__.__emit(" + nlohmann::json(event).dump() + "," + payload.dump() +
         ");";
}

std::string channel_script(std::uint64_t channel, const nlohmann::json& message) {
  return "window.__VELBROOK__&&window.__VELBROOK__.__channel(" + std::to_string(channel) + "," + message.dump() + ");";
}

Result<Invocation> parse_page_call(const nlohmann::json& message) {
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string())
    return fail("invalid bridge message");
  Invocation call;
  call.command = message["cmd"].get<std::string>();
  // Missing args become {}, while args that are present are passed on whatever their JSON type.
  call.args = message.contains("args") ? message["args"] : nlohmann::json::object();
  return call;
}

bool navigation_allowed(std::string_view uri, bool testing) {
  std::string_view dev = dev_server(testing);
  // Every string starts with the empty string, so without the dev.empty() test a run with no
  // server would allow any address.
  return uri.starts_with(std::string(kPageScheme) + ":") || uri == "about:blank" ||
         (!dev.empty() && uri.starts_with(dev));
}

std::string page_request_path(std::string_view uri) {
  std::string_view rest = uri;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
    auto slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest.empty() ? "/" : std::string(rest);
}

}  // namespace vl
