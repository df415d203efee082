/*
 * Tests the HTTP client at three levels: the header and request checks alone, perform_fetch
 * against a test HTTPS server, and the page's commands through a harness. The server records the
 * requests it receives, so tests compare what the caller got back with what really arrived, and an
 * empty record proves that a refusal came before sending. Routes are set before the request that
 * needs them, and the record is cleared between the parts of a test that count requests.
 */
#include "facilities/http.h"

#include <gtest/gtest.h>

#include <future>

#include "core/facilities.h"
#include "facilities/facility_test_harness.h"
#include "facilities/test_https_server.h"

namespace vl {
namespace {

using namespace vl::testing;

// Uses the length of the view, so a body may contain NUL bytes.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Undecodable text gives a marker, so the comparison fails with a readable message instead of
// reading an empty optional.
std::string from_b64(const nlohmann::json& text) {
  auto decoded = base64_decode(text.get<std::string>());
  return decoded ? std::string(decoded->begin(), decoded->end()) : "<not Base64>";
}

// The mixed case of the names checks that matching ignores case. Proxy-Authorization and
// Sec-Fetch-Mode are matched by prefix, not by the list.
TEST(HttpClient, DropsTheHeadersBrowsersForbid) {
  for (const char* name : {"Host",
                           "content-length",
                           "Cookie",
                           "Cookie2",
                           "Connection",
                           "Origin",
                           "Referer",
                           "Transfer-Encoding",
                           "Keep-Alive",
                           "Expect",
                           "TE",
                           "Upgrade",
                           "Via",
                           "Date",
                           "DNT",
                           "Accept-Encoding",
                           "Accept-Charset",
                           "Set-Cookie",
                           "Trailer",
                           "Proxy-Authorization",
                           "Sec-Fetch-Mode",
                           "Access-Control-Request-Method",
                           "X-HTTP-Method-Override"})
    EXPECT_TRUE(is_forbidden_header(name)) << name;
  // Authorization is allowed from the page; perform_fetch removes it only when a redirect leaves
  // the origin.
  for (const char* name : {"Content-Type", "Authorization", "User-Agent", "Accept", "X-Amz-Meta-Name", "Cache-Control"})
    EXPECT_FALSE(is_forbidden_header(name)) << name;
}

// Needs no server, because prepare_fetch decides from its arguments alone.
TEST(HttpClient, ChecksRequestsBeforeSending) {
  const FetchSettings settings{UrlScope{"localhost", 4312}, {}, "velbrook://localhost", "velbrook-http/test"};
  // A subdomain on the scope's port is accepted. The refused rows show that the bare domain is
  // not.
  const std::string in_scope = "https://storage.localhost:4312/bucket/a.png?X-Sig=abc";
  // One refused request with the exact message expected for it; body says whether a one-byte body
  // goes along.
  struct Case {
    const char* method;
    std::string url;
    HeaderList headers;
    bool body;
    std::string error;
  };
  // Each row breaks one rule, since prepare_fetch reports only the first failure. The five URL
  // rows vary the scheme, the missing subdomain, the host, the port and the user part; the later
  // rows use the good URL so that the check they aim at is reached.
  const Case refused[] = {
      {"PUT", "http://storage.localhost:4312/a", {}, true, scope_refusal("http://storage.localhost:4312/a")},
      {"PUT", "https://localhost:4312/a", {}, true, scope_refusal("https://localhost:4312/a")},
      {"PUT", "https://evil.example:4312/a", {}, true, scope_refusal("https://evil.example:4312/a")},
      {"PUT", "https://storage.localhost:4313/a", {}, true, scope_refusal("https://storage.localhost:4313/a")},
      {"PUT", "https://u@storage.localhost:4312/a", {}, true, scope_refusal("https://u@storage.localhost:4312/a")},
      {"TRACE", in_scope, {}, false, "HTTP method `TRACE` is not allowed"},
      {"GE T", in_scope, {}, false, "invalid HTTP method `GE T`"},
      {"GET", in_scope, {}, true, "Request with GET/HEAD method cannot have body."},
      {"PUT", in_scope, {{"Bad Name", "x"}}, true, "invalid HTTP header name `Bad Name`"},
      {"PUT", in_scope, {{"X-Meta", "a\r\nInjected: yes"}}, true, "invalid HTTP header value for `X-Meta`"},
  };
  for (const auto& c : refused) {
    auto r = prepare_fetch(settings, c.method, c.url, c.headers, c.body ? std::optional(bytes("x")) : std::nullopt);
    // Fatal, because the next line reads the error, which exists only on a refusal.
    ASSERT_FALSE(r) << c.method << " " << c.url;
    EXPECT_EQ(r.error().message, c.error);
  }

  // One accepted request shows the clean-up: the method is put in upper case, Cookie and Host are
  // dropped, and " 1 " is trimmed to "1".
  auto ok = prepare_fetch(settings, "put", in_scope,
                          {{"Content-Type", "image/png"}, {"Cookie", "a=b"}, {"Host", "evil"}, {"X-Amz-Meta", " 1 "}},
                          bytes("x"));
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->method, "PUT");
  // Comparing the whole list also proves that the order is kept and nothing was added; the default
  // headers come later, in perform_fetch.
  EXPECT_EQ(ok->headers, (HeaderList{{"Content-Type", "image/png"}, {"X-Amz-Meta", "1"}}));
}

// Gives each test its own server, with an empty record and no routes.
class HttpServerTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a dead
  // server.
  void SetUp() override { ASSERT_TRUE(server_.running()) << "the test HTTPS server did not start"; }

  // Built on each call because the port is known only once the server runs. Trusting the test CA
  // is what lets the server's certificate pass.
  FetchSettings settings() const {
    return FetchSettings{UrlScope{"localhost", server_.port()}, TlsTrust{test_certs().ca}, "velbrook://localhost",
                         "velbrook-http/0.1.17"};
  }

  // Skips prepare_fetch on purpose, so the tests reach the checks that perform_fetch makes itself.
  Result<FetchResponse> send(const std::string& method, const std::string& url, HeaderList headers = {},
                             std::optional<std::vector<std::uint8_t>> body = std::nullopt) {
    FetchRequest request{method, url, std::move(headers), std::move(body)};
    return perform_fetch(settings(), request, not_cancelled_);
  }

  TestServer server_;
  // Never set; perform_fetch takes its flag by reference and needs one that outlives the call.
  std::atomic<bool> not_cancelled_{false};
};

TEST_F(HttpServerTest, AnUploadArrivesWithTheRightHeadersAndBody) {
  server_.route("/bucket/a.png", {200, {{"ETag", "\"abc\""}}, "stored"});
  // The %2F must arrive as written: decoding it to a slash would change the address and spoil a
  // signature made over it.
  const std::string url = server_.url("storage.localhost", "/bucket/a.png?X-Amz-Signature=s%2Fig&X-Amz-Date=1");
  // The length is given because the data holds a NUL, at which a plain literal would end. The line
  // ends and the high bytes would show any text conversion on the way.
  const std::string body("\x89PNG\r\n\x1a\n\x00\x01\xff", 11);
  auto request =
      prepare_fetch(settings(), "PUT", url, {{"Content-Type", "image/png"}, {"Cookie", "session=1"}}, bytes(body));
  ASSERT_TRUE(request) << request.error().message;
  auto response = perform_fetch(settings(), *request, not_cancelled_);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->status_text, "OK");
  // Without a redirect the reported address is the one requested.
  EXPECT_EQ(response->url, url);
  EXPECT_EQ(std::string(response->body.begin(), response->body.end()), "stored");
  EXPECT_NE(std::find(response->headers.begin(), response->headers.end(),
                      std::pair<std::string, std::string>{"ETag", "\"abc\""}),
            response->headers.end());

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& got = requests[0];
  EXPECT_EQ(got["method"], "PUT");
  EXPECT_EQ(got["path"], "/bucket/a.png?X-Amz-Signature=s%2Fig&X-Amz-Date=1");
  EXPECT_EQ(from_b64(got["body"]), body);
  // Mixes what the caller set, what perform_fetch adds and what must not appear. Content-Length is
  // 11 here, and Cookie is absent because prepare_fetch dropped it. The marker "<absent>" stands
  // for a header that did not arrive.
  const std::pair<const char*, std::string> expected[] = {
      {"Content-Type", "image/png"},
      {"Content-Length", std::to_string(body.size())},
      {"Origin", "velbrook://localhost"},
      {"Accept", "*/*"},
      {"User-Agent", "velbrook-http/0.1.17"},
      {"Host", "storage.localhost:" + std::to_string(server_.port())},
      {"Cookie", "<absent>"},
      {"Authorization", "<absent>"},
      {"Expect", "<absent>"},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(header_of(got, name), value) << name;
}

TEST_F(HttpServerTest, OutOfScopeAddressesAreNeverContacted) {
  server_.route("/x", {200, {}, "reached"});
  // An IP address, the bare domain, and plain http with the right host and port. The route exists,
  // so a request that got through would be answered and recorded.
  for (const std::string& url : {server_.url("127.0.0.1", "/x"), server_.url("localhost", "/x"),
                                 "http://storage.localhost:" + std::to_string(server_.port()) + "/x"}) {
    auto prepared = prepare_fetch(settings(), "PUT", url, {}, bytes("x"));
    ASSERT_FALSE(prepared) << url;
    EXPECT_EQ(prepared.error().message, scope_refusal(url));
    // Goes straight to perform_fetch, which must refuse with the same message as prepare_fetch.
    auto direct = send("PUT", url, {}, bytes("x"));  // the sender checks too
    ASSERT_FALSE(direct) << url;
    EXPECT_EQ(direct.error().message, scope_refusal(url));
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HttpServerTest, RedirectsAreFollowedOnlyInsideTheScope) {
  const std::string port = std::to_string(server_.port());
  // The server fills in {port}. A 302 keeps a PUT and its body, so following this one would hand
  // "secret" to an address outside the scope.
  server_.route("/out", {302, {{"Location", "https://127.0.0.1:{port}/stolen"}}, ""});
  server_.route("/stolen", {200, {}, "stolen"});
  auto out = send("PUT", server_.url("storage.localhost", "/out"), {{"Content-Type", "text/plain"}}, bytes("secret"));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, scope_refusal("https://127.0.0.1:" + port + "/stolen"));
  // Only the first hop was made; the target was refused before connecting.
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0]["path"], "/out");

  // 307 keeps the method and body; 303 turns the request into a GET without one.
  server_.clear_requests();
  // A relative Location is resolved against the address that sent it, as the check of kept->url
  // shows.
  server_.route("/keep", {307, {{"Location", "/final"}}, ""});
  server_.route("/see-other", {303, {{"Location", "https://other.localhost:{port}/final"}}, ""});
  server_.route("/final", {201, {}, "done"});
  auto kept = send("PUT", server_.url("storage.localhost", "/keep"), {{"Content-Type", "text/plain"}}, bytes("data"));
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(kept->status, 201);
  EXPECT_EQ(kept->url, server_.url("storage.localhost", "/final"));
  auto changed =
      send("POST", server_.url("storage.localhost", "/see-other"), {{"Content-Type", "text/plain"}}, bytes("data"));
  ASSERT_TRUE(changed) << changed.error().message;
  EXPECT_EQ(changed->url, server_.url("other.localhost", "/final"));
  auto requests = server_.requests();
  // Two requests for each send: 0 and 1 are /keep and its target, 2 and 3 are /see-other and its
  // target.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1]["method"], "PUT");
  EXPECT_EQ(from_b64(requests[1]["body"]), "data");
  EXPECT_EQ(requests[3]["method"], "GET");
  EXPECT_EQ(from_b64(requests[3]["body"]), "");
  // Content-Type goes together with the body it described.
  EXPECT_EQ(header_of(requests[3], "Content-Type"), "<absent>");

  // At most ten redirects.
  server_.clear_requests();
  server_.route("/loop", {302, {{"Location", "/loop"}}, ""});
  auto loop = send("GET", server_.url("storage.localhost", "/loop"));
  ASSERT_FALSE(loop);
  EXPECT_TRUE(loop.error().message.ends_with("too many redirects")) << loop.error().message;
  // The first request plus ten followed redirects; the eleventh redirect answer ends the loop.
  EXPECT_EQ(server_.requests().size(), 11u);
}

TEST_F(HttpServerTest, CertificatesAreCheckedAndCancelStops) {
  server_.route("/x", {200, {}, "ok"});
  // The same server without its CA among the trusted ones, so the certificate must be refused.
  FetchSettings untrusted = settings();
  untrusted.trust.extra_ca_file.reset();
  const std::string url = server_.url("storage.localhost", "/x");
  auto r = perform_fetch(untrusted, FetchRequest{"GET", url, {}, std::nullopt}, not_cancelled_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("error sending request for url (" + url + "): ")) << r.error().message;

  // Set before the call, so perform_fetch gives up before its first exchange.
  std::atomic<bool> cancelled{true};
  auto c = perform_fetch(settings(), FetchRequest{"GET", url, {}, std::nullopt}, cancelled);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message, "Request cancelled");
  // Covers both halves: neither the refused certificate nor the cancelled call let a request reach
  // the server.
  EXPECT_TRUE(server_.requests().empty());
}

// The page's view: http.fetch, then http.fetch_send, then http.fetch_read_body.
TEST_F(HttpServerTest, ThePageUploadsThroughTheCommands) {
  server_.route("/up", {200, {{"X-Stored", "yes"}}, "stored"});
  Config config;
  config.storage_domain = "localhost";
  config.storage_port = server_.port();
  config.testing = true;
  // Must be set before the facilities are registered, because that is when the trust settings are
  // read. It stays set for both, so the production one has the chance to read it and must not.
  setenv("VELBROOK_CA_FILE", test_certs().ca.c_str(), 1);
  FacilityHarness h(config);
  config.testing = false;  // a production deployment never reads VELBROOK_CA_FILE
  FacilityHarness production(config);
  ASSERT_TRUE(register_http_facility(h.app));
  ASSERT_TRUE(register_http_facility(production.app));
  // The first harness keeps working afterwards, since its settings hold their own copy of the
  // path.
  unsetenv("VELBROOK_CA_FILE");

  const std::string url = server_.url("storage.localhost", "/up?sig=1");
  const nlohmann::json fetch = {
      {"method", "PUT"},
      {"url", url},
      {"headers", nlohmann::json::array({nlohmann::json::array({"Content-Type", "text/plain"})})},
      {"body", base64_encode(bytes("hello"))}};
  // Only stores the request and returns its id; the server sees nothing until http.fetch_send.
  auto rid = h.call("http.fetch", fetch);
  ASSERT_TRUE(rid.ok) << rid.error;
  auto head = h.call("http.fetch_send", {{"rid", rid.value}});
  ASSERT_TRUE(head.ok) << head.error;
  EXPECT_EQ(head.value["status"], 200);
  EXPECT_EQ(head.value["statusText"], "OK");
  EXPECT_EQ(head.value["url"], url);
  EXPECT_NE(head.value["headers"].dump().find(R"(["X-Stored","yes"])"), std::string::npos) << head.value["headers"];
  // Uses the id from the response head, which is a different one from the request's id.
  auto body = h.call("http.fetch_read_body", {{"rid", head.value["rid"]}});
  ASSERT_TRUE(body.ok) << body.error;
  EXPECT_EQ(from_b64(body.value), "stored");
  // The first read closed the id, so a second one must fail.
  auto again = h.call("http.fetch_read_body", {{"rid", head.value["rid"]}});
  EXPECT_EQ(again.error, "resource id " + head.value["rid"].dump() + " is invalid");
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(from_b64(server_.requests()[0]["body"]), "hello");

  // Refusals reach the page as text, before anything is sent.
  const std::string outside = server_.url("127.0.0.1", "/up");
  auto refused = h.call("http.fetch", {{"method", "PUT"}, {"url", outside}, {"headers", nlohmann::json::array()}});
  EXPECT_EQ(refused.error, scope_refusal(outside));
  // A header entry with one element instead of two fails while the arguments are read, before
  // prepare_fetch runs.
  auto bad_headers = h.call(
      "http.fetch",
      {{"method", "GET"}, {"url", url}, {"headers", nlohmann::json::array({nlohmann::json::array({"only-a-name"})})}});
  EXPECT_EQ(bad_headers.error,
            "invalid args `headers` for command `http.fetch`: invalid type: sequence, expected a [name, value] pair of "
            "strings");
  // The same arguments, called as "settings", are turned down by the access rules instead of
  // reaching the handler.
  auto other_window = h.call("http.fetch", fetch, "settings");
  EXPECT_EQ(other_window.error, "Command http.fetch not allowed by ACL");
  // Still the one upload from above: none of the three refusals sent anything.
  EXPECT_EQ(server_.requests().size(), 1u);

  // Without the test authority the certificate is refused.
  auto prod_rid = production.call("http.fetch", fetch);
  // Storing the request succeeds, because no certificate is involved yet; the refusal shows only
  // when it is sent.
  ASSERT_TRUE(prod_rid.ok) << prod_rid.error;
  auto prod_head = production.call("http.fetch_send", {{"rid", prod_rid.value}});
  ASSERT_FALSE(prod_head.ok);
  EXPECT_TRUE(prod_head.error.starts_with("error sending request for url")) << prod_head.error;
}

}  // namespace
}  // namespace vl
