// What every platform's web view does the same way: where the page comes
// from, the script that gives the page its window label, configuration and
// bridge before any of its own scripts runs, the reading of a page call, and
// which navigations are allowed.
//
// Only the application's own page may use the bridge. The script is given to
// documents of the page's origin only, with a secret made for each run that
// every call must carry; a call without it, or from a view that shows a
// document of another origin, is read as a foreign call (PageOrigin::Foreign),
// which the command surface refuses.
#pragma once

#include <chrono>
#include <deque>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/invocation.h"
#include "base/result.h"

namespace vl {

inline constexpr const char* kPageScheme = "velbrook";
inline constexpr const char* kPageOrigin = "velbrook://localhost";
inline constexpr const char* kBridgeHandler = "velbrook";  // window.webkit.messageHandlers.<name>

// The largest call the page may send: its arguments carry attachment bytes
// (Base64) for the HTTP client facility.
inline constexpr std::size_t kMaxPageCallBytes = 256u << 20;

// Where the pages come from: the embedded page, or in a development build
// (and a testing configuration) the development server named by
// VELBROOK_DEV_SERVER (`npm run dev`); unset or empty means the embedded page.
struct PageSource {
  std::string origin;  // "velbrook://localhost"
  std::string base;    // the window's page path follows: "velbrook://localhost/"
};
PageSource page_source(bool testing);

// The address a window loads: `page` ("index.html") from `source`.
std::string page_url(const PageSource& source, std::string_view page);

// A fresh secret for the bridge calls of this run.
std::string bridge_token();

// The bridge script, calling installBridge({label, config, origin, token}).
std::string page_init_script(std::string_view label, const nlohmann::json& config, const PageSource& source,
                             std::string_view token);
// The documents the script is for, as a user-script URL pattern ("velbrook://localhost/*").
std::string page_script_pattern(const PageSource& source);

// The scripts by which native code reaches a page: an event to its
// listeners, a message on a channel it created. Valid whatever bytes the
// values hold.
std::string emit_script(std::string_view event, const nlohmann::json& payload);
std::string channel_script(std::uint64_t channel, const nlohmann::json& message);

// A page call as the bridge posts it ({cmd, args, token}), read with the
// bounded parse; "invalid bridge message" for anything else. It is a Local
// call only when it carries `token` and `document_url` (what the view shows)
// is of the page's origin. The caller fills in Invocation::caller.
Result<Invocation> parse_page_call(std::string_view text, const PageSource& source, std::string_view token,
                                   std::string_view document_url);

// The page never leaves the application's own origin (about:blank aside).
[[nodiscard]] bool navigation_allowed(std::string_view uri, const PageSource& source);

// A window's page whose web process ended (crashed, ran out of memory) is
// loaded again, which starts a new process; a page that ends its process
// every time is loaded again at most kMaxPageReloadsPerMinute times a minute.
inline constexpr std::size_t kMaxPageReloadsPerMinute = 3;

class PageReloads {
 public:
  // Says on standard error that the web process of window `label`'s page
  // ended (`how`: "crashed"), and whether the page is loaded again:
  //   "the page of the main window crashed; loading it again"
  //   "the page of the main window crashed again; it is not loaded again in this run"
  [[nodiscard]] bool after_process_ended(std::string_view label, std::string_view how,
                                         std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

 private:
  std::deque<std::chrono::steady_clock::time_point> recent_;  // reloads of the last minute
};

// The path of a request on the application's scheme, still percent-encoded
// ("velbrook://localhost/a%20b?x#y" -> "/a%20b").
std::string page_request_path(std::string_view uri);

}  // namespace vl
