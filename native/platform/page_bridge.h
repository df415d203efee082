// What every platform's web view does the same way: the page's address, the
// script that gives the page its window label, configuration and bridge
// before any of its own scripts runs, the reading of a page call, and which
// top-level navigations are allowed.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/invocation.h"
#include "base/result.h"

namespace vl {

inline constexpr const char* kPageScheme = "velbrook";
inline constexpr const char* kPageOrigin = "velbrook://localhost/";
inline constexpr const char* kBridgeHandler = "velbrook";  // window.webkit.messageHandlers.<name>

// The address a window loads: the embedded page at `page` ("index.html"), or
// in a testing configuration the development server named by
// VELBROOK_DEV_SERVER.
std::string page_url(std::string_view page, bool testing);

// "window.__VELBROOK_INIT__={label,config};" followed by the bridge script.
std::string page_init_script(std::string_view label, const nlohmann::json& config);

// The scripts by which native code reaches a page: an event to its
// listeners, a message on a channel it created.
std::string emit_script(std::string_view event, const nlohmann::json& payload);
std::string channel_script(std::uint64_t channel, const nlohmann::json& message);

// A page call as the bridge posts it ({cmd, args}); "invalid bridge message"
// for anything else. The caller fills in Invocation::caller.
Result<Invocation> parse_page_call(const nlohmann::json& message);

// The top-level page never leaves the application's own content: the
// application's scheme, about:blank, and in a testing configuration the
// development server.
[[nodiscard]] bool navigation_allowed(std::string_view uri, bool testing);

// The path of a request on the application's scheme, still percent-encoded
// ("velbrook://localhost/a%20b?x#y" -> "/a%20b").
std::string page_request_path(std::string_view uri);

}  // namespace vl
