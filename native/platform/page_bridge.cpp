#include "platform/page_bridge.h"

#include <sodium.h>

#include <cstdlib>
#include <iostream>

#include "base/encoding.h"
#include "base/json_input.h"

extern "C" const char vl_bridge_js[];

namespace vl {

PageSource page_source(bool testing) {
  PageSource own{kPageOrigin, std::string(kPageOrigin) + "/"};
#ifdef VELBROOK_DEVELOPMENT
  const char* dev = testing ? std::getenv("VELBROOK_DEV_SERVER") : nullptr;
  if (!dev || !*dev) return own;
  std::string origin = url_origin(dev);
  if (origin.empty()) {
    std::cerr << "VELBROOK_DEV_SERVER is not a URL (" << dev << "); using the embedded page" << std::endl;
    return own;
  }
  std::string base = dev;
  if (!base.ends_with("/")) base += "/";
  return {origin, base};
#else
  return own;
#endif
}

std::string page_url(const PageSource& source, std::string_view page) { return source.base + std::string(page); }

std::string bridge_token() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  return sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
}

std::string page_init_script(std::string_view label, const nlohmann::json& config, const PageSource& source,
                             std::string_view token) {
  nlohmann::json init = {{"label", label}, {"config", config}, {"origin", source.origin}, {"token", token}};
  // In a closure of its own: installBridge is no name of the page's.
  return std::string("(() => {\n") + vl_bridge_js + "\ninstallBridge(" + dump_json(init) + ");\n})();";
}

std::string page_script_pattern(const PageSource& source) { return source.origin + "/*"; }

std::string emit_script(std::string_view event, const nlohmann::json& payload) {
  return "window.__VELBROOK__&&window.__VELBROOK__.__emit(" + dump_json(nlohmann::json(event)) + "," +
         dump_json(payload) + ");";
}

std::string channel_script(std::uint64_t channel, const nlohmann::json& message) {
  return "window.__VELBROOK__&&window.__VELBROOK__.__channel(" + std::to_string(channel) + "," + dump_json(message) +
         ");";
}

Result<Invocation> parse_page_call(std::string_view text, const PageSource& source, std::string_view token,
                                   std::string_view document_url) {
  auto message = parse_json(text, JsonLimits{kMaxPageCallBytes});
  if (!message) return fail("invalid bridge message: " + message.error().message);
  if (!message->is_object() || !message->contains("cmd") || !(*message)["cmd"].is_string())
    return fail("invalid bridge message");
  Invocation call;
  call.command = (*message)["cmd"].get<std::string>();
  if (auto args = message->find("args"); args != message->end()) call.args = std::move(*args);
  // The message handler is open to whatever document a view shows; the
  // bridge script, and so the token, only to the application's own page.
  auto sent = message->find("token");
  const bool own = sent != message->end() && sent->is_string() && sent->get<std::string>() == token &&
                   url_origin(document_url) == source.origin;
  call.origin = own ? PageOrigin::Local : PageOrigin::Foreign;
  return call;
}

bool navigation_allowed(std::string_view uri, const PageSource& source) {
  return url_origin(uri) == source.origin || uri == "about:blank";
}

bool PageReloads::after_process_ended(std::string_view label, std::string_view how,
                                      std::chrono::steady_clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() > std::chrono::minutes(1)) recent_.pop_front();
  const bool reload = recent_.size() < kMaxPageReloadsPerMinute;
  if (reload) recent_.push_back(now);
  std::cerr << "the page of the " << label << " window " << how
            << (reload ? "; loading it again" : " again; it is not loaded again in this run") << std::endl;
  return reload;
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
