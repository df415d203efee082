// The HTTP client facility and the rules every native HTTPS request follows.
#include "facilities/http.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include "base/config.h"
#include "base/paths.h"
#include "core/app.h"
#include "core/facilities.h"
#include "facilities/fetch_process.h"

namespace vl {
namespace {

// Lets header names and values be compared without regard to case.
std::string lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because tolower is undefined for a negative char, which bytes
  // above 127 can be.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool iequals(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// Returns a view into the argument, so the argument must outlive it. Line ends are cut only at the
// back: "a\r\n" becomes "a", while a leading "\r\n" stays for prepare_fetch to refuse.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Letters, digits and the marks below pass. An empty string, a space, a colon or a control
// character fails, so "GE T" is no token.
bool is_token(std::string_view s) {
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || kExtra.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

bool has_header(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

// Other 3xx answers, such as 304, go back to the caller as ordinary responses.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// --- shared by all native HTTP ------------------------------------------------

TlsTrust tls_trust_for(const Config& config) {
  TlsTrust trust;
  // Returns before the environment is read, so the variable has no effect outside testing.
  if (!config.testing) return trust;
  if (const char* file = std::getenv("VELBROOK_CA_FILE"); file && *file) trust.extra_ca_file = file;
  return trust;
}

// --- the HTTP client facility --------------------------------------------------

bool is_forbidden_header(std::string_view name) {
  // Entries are lower case because the name is lowered before the search. Keep the array size
  // equal to the number of entries: a larger size would add empty names to the list.
  static constexpr std::array<std::string_view, 25> kForbidden = {
      "accept-charset", "accept-encoding", "access-control-request-headers", "access-control-request-method",
      "access-control-request-private-network", "connection", "content-length", "cookie", "cookie2", "date", "dnt",
      "expect", "host", "keep-alive", "origin", "referer", "set-cookie", "te", "trailer", "transfer-encoding",
      "upgrade", "via",
      // browsers refuse these when they carry a forbidden method; never needed here
      "x-http-method", "x-http-method-override", "x-method-override"};
  std::string n = lower(name);
  return n.starts_with("proxy-") || n.starts_with("sec-") ||
         std::find(kForbidden.begin(), kForbidden.end(), n) != kForbidden.end();
}

// The checks run in order and the first failure is the one reported: scope, method, body, then
// each header in turn.
Result<FetchRequest> prepare_fetch(const FetchSettings& settings, std::string method, std::string url,
                                   const HeaderList& headers, std::optional<std::vector<std::uint8_t>> body) {
  if (!url_in_scope(settings.scope, url)) return fail(scope_refusal(url));
  if (!is_token(method)) return fail("invalid HTTP method `" + method + "`");
  // Only the six methods listed below take the upper-case form: "put" becomes "PUT", while "patch"
  // is sent as "patch".
  std::string upper = method;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  // Compared in upper case so that "trace" is refused too; the message keeps the caller's
  // spelling.
  if (upper == "CONNECT" || upper == "TRACE" || upper == "TRACK")
    return fail("HTTP method `" + method + "` is not allowed");
  for (std::string_view standard : {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"})
    if (upper == standard) method = upper;
  // Runs after the case change, so "get" with a body is caught. An empty body that is present
  // still counts as a body.
  if (body && (method == "GET" || method == "HEAD")) return fail("Request with GET/HEAD method cannot have body.");

  FetchRequest request{std::move(method), std::move(url), {}, std::move(body)};
  for (const auto& [name, value] : headers) {
    if (!is_token(name)) return fail("invalid HTTP header name `" + name + "`");
    std::string_view v = trim(value);
    // The length 3 is needed: without it the view would stop at the NUL and that byte would go
    // unchecked.
    if (v.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
      return fail("invalid HTTP header value for `" + name + "`");
    // Dropping comes after the syntax checks, so a malformed value fails the request even under a
    // name that would be dropped.
    if (!is_forbidden_header(name)) request.headers.emplace_back(name, std::string(v));
  }
  return request;
}

// Each pass of the loop makes one exchange and either returns or moves on to a redirect target. An
// HTTP error status such as 404 is a response here, not a failure.
Result<FetchResponse> perform_fetch(const FetchSettings& settings, const FetchRequest& request,
                                    const std::atomic<bool>& cancelled) {
  // Working copies: redirects rewrite them from hop to hop while the caller's request stays as it
  // was.
  std::string url = request.url;
  std::string method = request.method;
  HeaderList headers = request.headers;
  std::optional<std::vector<std::uint8_t>> body = request.body;

  // Counts the redirects already followed. With max_redirects at 10, the eleventh redirect answer
  // fails, after 11 requests.
  for (int redirects = 0;; ++redirects) {
    // Every address, the redirect targets included, is checked before connecting.
    if (!url_in_scope(settings.scope, url)) return fail(scope_refusal(url));
    // Stops a request cancelled before it began or between two hops.
    if (cancelled) return fail("Request cancelled");
    Exchange exchange;
    exchange.method = method;
    exchange.url = url;
    exchange.headers = headers;
    // Added on every hop; the page cannot supply its own because prepare_fetch drops that name.
    exchange.headers.emplace_back("Origin", settings.origin);
    if (!has_header(headers, "user-agent")) exchange.headers.emplace_back("User-Agent", settings.user_agent);
    if (!has_header(headers, "accept")) exchange.headers.emplace_back("Accept", "*/*");
    // These three methods get an empty body when the caller gave none; for others without a body
    // the field is left untouched.
    if (body || method == "POST" || method == "PUT" || method == "PATCH")
      exchange.body = body ? *body : std::vector<std::uint8_t>();
    exchange.extra_ca_file = settings.trust.extra_ca_file;

    // Fresh for each hop, so the body of a redirect answer never mixes with the final one. The
    // handlers below hold references to both.
    ExchangeHead head;
    std::vector<std::uint8_t> bytes;
    ExchangeHandlers on{[&](const ExchangeHead& h) {
                          head = h;
                          return Next::Continue;
                        },
                        [&](std::span<const std::uint8_t> piece) {
                          bytes.insert(bytes.end(), piece.begin(), piece.end());
                          return Next::Continue;
                        }};
    auto end = run_exchange(exchange, on, {&cancelled, std::nullopt, {}});
    if (!end) return end.error();
    // Cancellation arrives as a successful result with its own value, so the error test above does
    // not catch it.
    if (*end == ExchangeEnd::Cancelled) return fail("Request cancelled");

    // A redirect status without a location falls through and is returned as the response.
    if (is_redirect(head.status) && head.location) {
      // Tested before url changes, so the message names the address that sent the redirect too
      // many.
      if (redirects >= settings.max_redirects)
        return fail("error following redirect for url (" + url + "): too many redirects");
      std::string next = *head.location;
      // A 303 turns everything but HEAD into GET; 301 and 302 do so only for POST. A PUT answered
      // with 302 is therefore sent again as PUT with its body, as with 307 and 308.
      if ((head.status == 303 && method != "HEAD") ||
          ((head.status == 301 || head.status == 302) && method == "POST")) {
        method = "GET";
        body.reset();
        // These headers describe the body that was just discarded.
        std::erase_if(headers, [](const auto& h) {
          std::string n = lower(h.first);
          return n == "content-type" || n == "content-encoding" || n == "content-language" || n == "content-location";
        });
      }
      // Must run before url is overwritten. The header is erased from the working copy, so it
      // stays gone even if a later hop returns to the first origin.
      if (url_origin(next) != url_origin(url))
        std::erase_if(headers, [](const auto& h) { return iequals(h.first, "authorization"); });
      url = std::move(next);
      continue;
    }
    return FetchResponse{head.status, std::move(head.status_text), url, std::move(head.headers), std::move(bytes)};
  }
}

// --- the facility's commands -----------------------------------------------------

namespace {

// Shared between the command handlers and the worker, hence the atomics: http.fetch_cancel sets
// cancelled while perform_fetch may be reading it, and sent lets a request go out once.
struct PendingFetch {
  FetchRequest request;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> sent{false};
};

struct FetchedBody {
  std::vector<std::uint8_t> bytes;
};

std::string bad_rid(std::uint64_t rid) { return "resource id " + std::to_string(rid) + " is invalid"; }

// A missing or null argument means no headers. Order and repeated names are kept.
Result<HeaderList> read_headers(const Invocation& call) {
  HeaderList out;
  auto it = call.args.find("headers");
  if (it == call.args.end() || it->is_null()) return out;
  auto invalid = [&](const json& v, std::string_view expected) {
    return fail("invalid args `headers` for command `" + call.command + "`: " + describe_mismatch(v, expected));
  };
  if (!it->is_array()) return invalid(*it, "a sequence");
  for (const auto& pair : *it) {
    // The size is tested before the elements are indexed.
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      return invalid(pair, "a [name, value] pair of strings");
    out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return out;
}

// The body is not part of this answer, only the id to read it with. The caller has already moved
// r.body away, so it must not be used here.
json response_head(const FetchResponse& r, std::uint64_t body_rid) {
  json headers = json::array();
  // Two strings in braces make a two-element JSON array, not an object.
  for (const auto& [k, v] : r.headers) headers.push_back({k, v});
  return {{"status", r.status}, {"statusText", r.status_text}, {"url", r.url}, {"headers", headers}, {"rid", body_rid}};
}

}  // namespace

Result<void> register_http_facility(App& app) {
  (void)fetch_worker_path();  // found now: an update may move this executable's folder later
  // Built once and shared read-only by the handlers and workers. The CA variable is read here, so
  // changing it later has no effect.
  auto settings = std::make_shared<const FetchSettings>(
      FetchSettings{http_scope_from(app.config()), tls_trust_for(app.config()), "velbrook://localhost",
                    std::string("velbrook-http/") + VELBROOK_SHELL_VERSION});
  auto& c = app.commands();

  // Sends nothing: it checks the arguments, stores the request and answers with the id that
  // http.fetch_send and http.fetch_cancel take.
  c.add("http.fetch", Access::Granted, [&app, settings](const Invocation& call, Reply reply) {
    auto method = arg_string(call, "method");
    if (!method) return reply.reject(method.error().message);
    auto url = arg_string(call, "url");
    if (!url) return reply.reject(url.error().message);
    auto headers = read_headers(call);
    if (!headers) return reply.reject(headers.error().message);
    auto body_b64 = arg_optional_string(call, "body");
    if (!body_b64) return reply.reject(body_b64.error().message);
    std::optional<std::vector<std::uint8_t>> body;
    if (*body_b64) {
      body = base64_decode(**body_b64);
      if (!body) return reply.reject("invalid args `body` for command `" + call.command + "`: invalid Base64");
    }
    auto request = prepare_fetch(*settings, *method, *url, *headers, std::move(body));
    if (!request) return reply.reject(request.error().message);
    auto pending = std::make_shared<PendingFetch>();
    pending->request = std::move(*request);
    reply.resolve(app.resources().add(std::move(pending)));
  });

  c.add("http.fetch_send", Access::Granted, [&app, settings](const Invocation& call, Reply reply) {
    auto rid = arg_u64(call, "rid");
    if (!rid) return reply.reject(rid.error().message);
    auto pending = app.resources().get<PendingFetch>(*rid);
    if (!pending) return reply.reject(bad_rid(*rid));
    // The atomic exchange lets exactly one of several sends through, even if they race.
    if (pending->sent.exchange(true)) return reply.reject("the request was already sent");
    // Holding pending by shared pointer keeps the request and its cancel flag alive after the id
    // is closed below.
    answer_on_worker(call, std::move(reply), [&app, settings, pending, rid = *rid](const Reply& reply) {
      auto response = perform_fetch(*settings, pending->request, pending->cancelled);
      // Closed on success and failure alike, but only once the fetch has ended, since
      // http.fetch_cancel finds the flag through this id.
      app.resources().close(rid);
      if (!response) return reply.reject(response.error().message);
      auto body_rid = app.resources().add(std::make_shared<FetchedBody>(FetchedBody{std::move(response->body)}));
      reply.resolve(response_head(*response, body_rid));
    });
  });

  c.add("http.fetch_read_body", Access::Granted, [&app](const Invocation& call, Reply reply) {
    auto rid = arg_u64(call, "rid");
    if (!rid) return reply.reject(rid.error().message);
    auto body = app.resources().get<FetchedBody>(*rid);
    if (!body) return reply.reject(bad_rid(*rid));
    // A body can be read once. The local shared pointer keeps the bytes alive for the encoding
    // below.
    app.resources().close(*rid);
    reply.resolve(base64_encode(body->bytes));
  });

  c.add("http.fetch_cancel", Access::Granted, [&app](const Invocation& call, Reply reply) {
    auto rid = arg_u64(call, "rid");
    if (!rid) return reply.reject(rid.error().message);
    // Only raises the flag; a running send closes the id itself. An id that is unknown or already
    // finished is no error.
    if (auto pending = app.resources().get<PendingFetch>(*rid)) pending->cancelled = true;
    reply.resolve(nullptr);
  });

  c.add("http.fetch_cancel_body", Access::Granted, [&app](const Invocation& call, Reply reply) {
    auto rid = arg_u64(call, "rid");
    if (!rid) return reply.reject(rid.error().message);
    // The typed lookup comes first so that an id which names no fetched body closes nothing.
    if (app.resources().get<FetchedBody>(*rid)) app.resources().close(*rid);
    reply.resolve(nullptr);
  });
  return {};
}

}  // namespace vl
