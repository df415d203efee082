// Native HTTPS requests: the trust shared by every native request (updater
// and HTTP client facility), and the HTTP client facility that sends the
// page's scoped requests (attachment uploads). Both send through the HTTP
// worker (facilities/fetch_process.h).
//
//   auto request = prepare_fetch(settings, "PUT", url, {{"Content-Type", "image/png"}}, bytes);
//   if (!request) return reply.reject(request.error().message);   // scope, method, headers
//   auto response = perform_fetch(settings, *request, cancelled);  // blocking: run on a worker
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/encoding.h"
#include "base/result.h"
#include "core/acl.h"
#include "facilities/fetch_wire.h"

namespace vl {

struct Config;

// --- shared by all native HTTP ------------------------------------------------

// Which certificate authorities native HTTPS trusts: the system's, plus in
// testing deployments the bundle named by VELBROOK_CA_FILE (production builds
// never read that variable).
struct TlsTrust {
  std::optional<std::filesystem::path> extra_ca_file;
};
TlsTrust tls_trust_for(const Config& config);

// --- the HTTP client facility --------------------------------------------------

struct FetchSettings {
  UrlScope scope;
  TlsTrust trust;
  std::string origin = "velbrook://localhost";  // the page's origin
  std::string user_agent;                       // sent when the page gives none
  int max_redirects = 10;
};

struct FetchRequest {
  std::string method;
  std::string url;
  HeaderList headers;  // the page's headers, forbidden ones already dropped
  std::optional<std::vector<std::uint8_t>> body;
};

struct FetchResponse {
  long status = 0;
  std::string status_text;
  std::string url;  // after redirects
  HeaderList headers;
  std::vector<std::uint8_t> body;
};

// Headers a browser does not let a page set (Host, Content-Length, Cookie,
// Origin, Proxy-*, Sec-*, ...): dropped from the page's requests.
bool is_forbidden_header(std::string_view name);

// Checks a page's request before anything is sent: the URL against the scope
// ("url not allowed on the configured scope: URL"), the method and the header
// syntax. Drops forbidden headers.
Result<FetchRequest> prepare_fetch(const FetchSettings& settings, std::string method, std::string url,
                                   const HeaderList& headers, std::optional<std::vector<std::uint8_t>> body);

// Sends the request through the HTTP worker, following at most
// `max_redirects` redirects, each of which must lie in the scope too.
// Blocking; `cancelled` aborts it (and ends the worker).
Result<FetchResponse> perform_fetch(const FetchSettings& settings, const FetchRequest& request,
                                    const std::atomic<bool>& cancelled);

}  // namespace vl
