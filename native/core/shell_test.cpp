#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/assets.h"
#include "base/config.h"
#include "core/acl.h"
#include "core/commands.h"

namespace vl {
namespace {

// --- assets --------------------------------------------------------------------

struct Packed {
  std::string path;
  std::vector<unsigned char> data;
  size_t size;
};

Packed pack(std::string path, const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  size_t n = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &n, out.data());
  out.resize(n);
  return {std::move(path), std::move(out), text.size()};
}

class AssetLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    packed_ = {pack("/index.html", "<shell>"), pack("/assets/app-1.js", "js"), pack("/about.html", "about"),
               pack("/docs/index.html", "docs"), pack("/a b.txt", "spaced")};
    for (const auto& p : packed_) assets_.push_back({p.path, p.data.data(), p.data.size(), p.size});
  }
  std::vector<Packed> packed_;
  std::vector<EmbeddedAsset> assets_;
};

TEST_F(AssetLookup, ResolvesByTheServingRule) {
  struct Case {
    const char* request;
    const char* served;
    const char* mime;
  };
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/assets/app-1.js", "/assets/app-1.js", "text/javascript"},
      {"/assets/app-1.js/", "/assets/app-1.js", "text/javascript"},  // one trailing slash dropped
      {"/about", "/about.html", "text/html"},                        // ".html" fallback
      {"/docs", "/docs/index.html", "text/html"},                    // "/index.html" fallback
      {"/docs/", "/docs/index.html", "text/html"},
      {"/settings", "/index.html", "text/html"},                     // unknown path: the page shell
      {"/a%20b.txt", "/a b.txt", "text/plain"},                      // percent-decoded
      {"/../../etc/passwd", "/index.html", "text/html"},             // cannot climb out
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html", "text/html"},
      {"/bad%zzescape", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto r = lookup_asset(assets_, c.request);
    ASSERT_TRUE(r) << c.request;
    EXPECT_EQ(r->path, c.served) << c.request;
    EXPECT_EQ(r->mime_type, c.mime) << c.request;
  }
  EXPECT_EQ(lookup_asset(assets_, "/")->body, "<shell>");
  EXPECT_EQ(lookup_asset(assets_, "/about")->body, "about");
}

TEST_F(AssetLookup, NotFoundOnlyWithoutIndex) {
  std::vector<EmbeddedAsset> no_index(assets_.begin() + 1, assets_.end());
  EXPECT_FALSE(lookup_asset(no_index, "/missing"));
  EXPECT_TRUE(lookup_asset(no_index, "/about"));
}

TEST(EmbeddedPage, ShellReferencesItsScriptAndStylesheet) {
  auto index = lookup_asset(embedded_assets(), "/");
  ASSERT_TRUE(index);
  EXPECT_NE(index->body.find("id=\"root\""), std::string::npos);
  EXPECT_NE(index->body.find("<title>Velbrook</title>"), std::string::npos);
  // Every script and style sheet the shell names is embedded and decompresses whole.
  int referenced = 0;
  for (const auto& a : embedded_assets()) {
    bool code = a.path.starts_with("/assets/") && (a.path.ends_with(".js") || a.path.ends_with(".css"));
    if (!code || index->body.find(std::string(a.path)) == std::string::npos) continue;
    ++referenced;
    auto body = lookup_asset(embedded_assets(), a.path);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->path, a.path);
    EXPECT_EQ(body->body.size(), a.original_size);
  }
  EXPECT_GE(referenced, 2);  // the entry script and the style sheet
}

// --- configuration -------------------------------------------------------------

TEST(Config, EmbeddedRecordHoldsIdentityAndWindows) {
  auto c = build_embedded_config();
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->product_name, "Velbrook Companion");
  EXPECT_EQ(c->version_text, "0.1.17");
  EXPECT_EQ(c->version.minor, 1u);
  EXPECT_EQ(c->version.patch, 17u);
  EXPECT_EQ(c->package_name, "velbrook-desktop");
  EXPECT_EQ(c->description, "Velbrook desktop companion \xE2\x80\x94 native notifications relay");
  ASSERT_EQ(c->windows.size(), 2u);
  const auto& main = c->windows[0];
  const auto& qa = c->windows[1];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Velbrook");
  EXPECT_EQ(std::make_pair(main.width, main.height), std::make_pair(380, 480));
  EXPECT_TRUE(main.visible && main.decorations && main.center && main.drag_drop_enabled);
  EXPECT_FALSE(main.transparent || main.always_on_top || main.skip_taskbar || main.resizable);
  EXPECT_EQ(qa.label, "quickadd");
  EXPECT_EQ(qa.title, "Quick Add Task");
  EXPECT_EQ(std::make_pair(qa.width, qa.height), std::make_pair(560, 560));
  EXPECT_TRUE(qa.transparent && qa.always_on_top && qa.skip_taskbar && qa.center && qa.shadow);
  EXPECT_FALSE(qa.visible || qa.decorations || qa.resizable || qa.drag_drop_enabled);
  ASSERT_EQ(c->updater.endpoints.size(), 1u);
  EXPECT_EQ(c->updater.endpoints[0], c->web_origin + "/downloads/latest.json");
  EXPECT_EQ(c->updater.pubkey.size(), 152u);
  EXPECT_FALSE(c->api_origin.empty());
  EXPECT_FALSE(c->storage_domain.empty());
}

TEST(Config, RejectsBrokenInput) {
  EXPECT_FALSE(build_config("[]", "{}"));
  EXPECT_FALSE(build_config("{", "{}"));
  EXPECT_FALSE(build_config(R"({"version":"1.2"})", "{}"));
  EXPECT_FALSE(build_config(R"({"version":"0.1.0","windows":[{"title":"x"}]})", "{}"));
  EXPECT_FALSE(build_config(R"({"version":"0.1.0","windows":[{"label":"a","width":"wide"}]})", "{}"));
  EXPECT_TRUE(build_config(R"({"version":"0.1.0"})", "{}"));
}

TEST(Config, IdempotencyKeysOnlyWhenTheDeploymentSaysSo) {
  constexpr std::string_view app = R"({"version":"0.1.0"})";
  EXPECT_FALSE(build_config(app, "{}")->idempotency_keys);
  EXPECT_TRUE(build_config(app, R"({"idempotencyKeys":true})")->idempotency_keys);
  EXPECT_FALSE(build_config(app, R"({"idempotencyKeys":"yes"})"));
}

TEST(SemVer, ParsesStrictly) {
  EXPECT_TRUE(parse_semver("0.1.17"));
  EXPECT_TRUE(parse_semver("1.0.0-alpha.1+build.5"));
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "v1.2.3", "1.2.3-a..b", "1.2.x"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

// --- command surface -----------------------------------------------------------

class FakeCaller final : public Caller {
 public:
  explicit FakeCaller(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  void send_channel(std::uint64_t, const json&) override {}

 private:
  std::string label_;
};

struct Answer {
  int count = 0;
  Reply::Outcome last;
};

Reply recording(Answer& a) {
  return Reply([&a](Reply::Outcome o) {
    ++a.count;
    a.last = std::move(o);
  });
}

Invocation call(std::string command, json args, std::string window = "main") {
  return Invocation{std::move(command), std::move(args), std::make_shared<FakeCaller>(std::move(window))};
}

class Surface : public ::testing::Test {
 protected:
  void SetUp() override {
    surface_.add("send_notification", Access::Anyone, [this](const Invocation& c, Reply r) {
      auto title = arg_string(c, "title");
      if (!title) return r.reject(title.error().message);
      auto body = arg_string(c, "body");
      if (!body) return r.reject(body.error().message);
      auto url = arg_string(c, "url");
      if (!url) return r.reject(url.error().message);
      ++ran_;
      r.resolve(nullptr);
    });
    surface_.add("store.get", Access::Granted, [this](const Invocation&, Reply r) {
      ++ran_;
      r.resolve(1);
    });
  }
  Answer dispatch(Invocation c) {
    Answer a;
    surface_.dispatch(c, recording(a));
    return a;
  }
  CommandSurface surface_;
  int ran_ = 0;
};

TEST_F(Surface, ArgumentErrorsAreAnsweredBeforeTheCommandRuns) {
  struct Case {
    json args;
    const char* error;
  };
  const Case cases[] = {
      {{{"title", "t"}, {"body", "b"}}, "command send_notification missing required key url"},
      {{{"body", "b"}, {"url", "u"}}, "command send_notification missing required key title"},
      {{{"title", 5}, {"body", "b"}, {"url", "u"}},
       "invalid args `title` for command `send_notification`: invalid type: integer `5`, expected a string"},
      {{{"title", "t"}, {"body", nullptr}, {"url", "u"}},
       "invalid args `body` for command `send_notification`: invalid type: null, expected a string"},
      {{{"title", "t"}, {"body", "b"}, {"url", json::object()}},
       "invalid args `url` for command `send_notification`: invalid type: map, expected a string"},
      {{{"title", true}, {"body", "b"}, {"url", "u"}},
       "invalid args `title` for command `send_notification`: invalid type: boolean `true`, expected a string"},
  };
  for (const auto& c : cases) {
    auto a = dispatch(call("send_notification", c.args));
    EXPECT_EQ(a.count, 1);
    EXPECT_FALSE(a.last.ok);
    EXPECT_EQ(a.last.error, c.error);
  }
  EXPECT_EQ(ran_, 0);
  auto ok = dispatch(call("send_notification", {{"title", "t"}, {"body", ""}, {"url", ""}, {"extra", 1}}));
  EXPECT_TRUE(ok.last.ok);
  EXPECT_EQ(ran_, 1);
}

TEST_F(Surface, UnknownAndRefusedCommands) {
  struct Case {
    const char* command;
    const char* window;
    const char* error;
  };
  const Case cases[] = {
      {"show_quick_add", "main", "Command show_quick_add not found"},
      {"", "main", "Command  not found"},
      {"store.get", "settings", "Command store.get not allowed by ACL"},
      {"window.close", "main", "Command window.close not allowed by ACL"},
      {"global_shortcut.register", "quickadd", "Command global_shortcut.register not allowed by ACL"},
      {"updater.check", "main", "Command updater.check not found"},  // granted, not registered here
  };
  for (const auto& c : cases) {
    auto a = dispatch(call(c.command, json::object(), c.window));
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(a.last.error, c.error);
  }
  EXPECT_EQ(ran_, 0);
  EXPECT_TRUE(dispatch(call("store.get", json::object(), "quickadd")).last.ok);
  EXPECT_TRUE(dispatch(call("send_notification", {{"title", "t"}, {"body", "b"}, {"url", "u"}}, "other")).last.ok);
}

TEST(Reply, AnswersExactlyOnceAcrossCopies) {
  Answer a;
  Reply r = recording(a);
  Reply copy = r;
  copy.resolve(1);
  r.reject("late");
  r.resolve(2);
  EXPECT_EQ(a.count, 1);
  EXPECT_TRUE(a.last.ok);
  EXPECT_EQ(a.last.value, 1);
}

// --- access control and URL scope ------------------------------------------------

TEST(Acl, GrantsNameExactlyTheTwoWindows) {
  for (auto cmd : granted_commands()) {
    EXPECT_TRUE(acl_allows(cmd, "main")) << cmd;
    EXPECT_TRUE(acl_allows(cmd, "quickadd")) << cmd;
    EXPECT_FALSE(acl_allows(cmd, "Main")) << cmd;
    EXPECT_FALSE(acl_allows(cmd, "quickadd2")) << cmd;
  }
  for (const char* cmd : {"window.close", "window.create", "window.set_size", "global_shortcut.register", "fs.read",
                          "notification.notify"})
    EXPECT_FALSE(acl_allows(cmd, "main")) << cmd;
}

TEST(UrlScope, AdmitsHttpsSubdomainsOfTheStorageDomainOnly) {
  UrlScope scope{"storage.example.com", 443};
  struct Case {
    const char* url;
    bool admitted;
  };
  const Case cases[] = {
      {"https://bucket.storage.example.com/key?X-Sig=abc&Expires=1", true},
      {"https://a.b.storage.example.com/", true},
      {"https://bucket.storage.example.com", true},
      {"https://BUCKET.Storage.Example.COM/x", true},
      {"https://bucket.storage.example.com:443/x", true},
      {"http://bucket.storage.example.com/key", false},
      {"https://storage.example.com/key", false},
      {"https://evilstorage.example.com/key", false},
      {"https://bucket.storage.example.com.evil.net/key", false},
      {"https://user@bucket.storage.example.com/key", false},
      {"https://bucket.storage.example.com:8443/key", false},
      {"https://.storage.example.com/key", false},
      {"https://bad_label.storage.example.com/key", false},
      {"ftp://bucket.storage.example.com/key", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_in_scope(scope, c.url), c.admitted) << c.url;
  EXPECT_EQ(scope_refusal("http://x"), "url not allowed on the configured scope: http://x");
  EXPECT_TRUE(url_in_scope(UrlScope{"localhost", 4312}, "https://storage.localhost:4312/put/1"));
  EXPECT_FALSE(url_in_scope(UrlScope{"localhost", 4312}, "https://storage.localhost/put/1"));
}

}  // namespace
}  // namespace vl
