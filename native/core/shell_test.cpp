/*
 * Tests of the shell's core: embedded asset lookup, configuration, command dispatch and its
 * argument errors, bounded JSON input, the page bridge, the grant table and the URL scope. Where a
 * rule has many inputs, they stand in a table that one loop runs through, with the input in the
 * failure message where it helps. Two fixtures prepare shared state: one packs a handful of
 * compressed assets, the other registers two commands and counts how often they run. Recorded
 * replies count their answers as well, so a refusal can be shown to answer once and to leave the
 * handler alone.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <set>

#include <string>
#include <vector>

#include "base/assets.h"
#include "base/config.h"
#include "base/encoding.h"
#include "base/json_input.h"
#include "core/acl.h"
#include "core/app_test_harness.h"
#include "core/commands.h"
#include "platform/page_bridge.h"

namespace vl {
namespace {

// --- assets --------------------------------------------------------------------

struct Packed {
  // A packed asset stays beside the entry made from it, because the entry is built from a pointer
  // into `data` and is usable only while these bytes exist.
  std::string path;
  std::vector<unsigned char> data;
  // Length of the text before compression, which the entry carries next to the packed length.
  size_t size;
};

Packed pack(std::string path, const std::string& text) {
  // Sized for the worst case plus 16 spare bytes, since the encoder writes into a fixed buffer and
  // fails when the result does not fit.
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  size_t n = out.size();
  // `n` goes in as the room in `out` and comes back as the number of bytes written, so the resize
  // below cuts the buffer to the compressed length.
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &n, out.data());
  out.resize(n);
  return {std::move(path), std::move(out), text.size()};
}

// Fixture with a site of five assets. `packed_` is filled completely before `assets_` takes
// pointers into it and is not changed afterwards, so the pointers hold for the whole test.
class AssetLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    // /index.html has to stay first: NotFoundOnlyWithoutIndex leaves it out by skipping the first
    // entry.
    packed_ = {pack("/index.html", "<shell>"), pack("/assets/app-1.js", "js"), pack("/about.html", "about"),
               pack("/docs/index.html", "docs"), pack("/a b.txt", "spaced")};
    for (const auto& p : packed_) assets_.push_back({p.path, p.data.data(), p.data.size(), p.size});
  }
  std::vector<Packed> packed_;
  std::vector<EmbeddedAsset> assets_;
};

// Compares the path that was served and not just success, because an unknown request also succeeds
// by falling back to the page shell.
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
    // Fatal, because the lines below dereference the result.
    ASSERT_TRUE(r) << c.request;
    EXPECT_EQ(r->path, c.served) << c.request;
    EXPECT_EQ(r->mime_type, c.mime) << c.request;
  }
  // The stored bytes are compressed, so equal text here shows that the lookup hands out the
  // decompressed body.
  EXPECT_EQ(lookup_asset(assets_, "/")->body, "<shell>");
  EXPECT_EQ(lookup_asset(assets_, "/about")->body, "about");
}

TEST_F(AssetLookup, NotFoundOnlyWithoutIndex) {
  // Without /index.html the last fallback has nothing to serve, so /missing fails, while /about
  // still resolves through /about.html.
  std::vector<EmbeddedAsset> no_index(assets_.begin() + 1, assets_.end());
  EXPECT_FALSE(lookup_asset(no_index, "/missing"));
  EXPECT_TRUE(lookup_asset(no_index, "/about"));
}

// Runs on the assets embedded in the program, not on the fixture's.
TEST(EmbeddedPage, ShellReferencesItsScriptAndStylesheet) {
  auto index = lookup_asset(embedded_assets(), "/");
  ASSERT_TRUE(index);
  EXPECT_NE(index->body.find("id=\"root\""), std::string::npos);
  EXPECT_NE(index->body.find("<title>Velbrook</title>"), std::string::npos);
  // Every script and style sheet the shell names is embedded and decompresses whole.
  int referenced = 0;
  for (const auto& a : embedded_assets()) {
    bool code = a.path.starts_with("/assets/") && (a.path.ends_with(".js") || a.path.ends_with(".css"));
    // The path is searched for as plain text in the shell, so an embedded file that the shell does
    // not mention is passed over and not counted as a failure.
    if (!code || index->body.find(std::string(a.path)) == std::string::npos) continue;
    ++referenced;
    auto body = lookup_asset(embedded_assets(), a.path);
    ASSERT_TRUE(body);
    // A path that could not be found would be answered with the shell page and still succeed;
    // comparing paths shows that the asset itself came back.
    EXPECT_EQ(body->path, a.path);
    EXPECT_EQ(body->body.size(), a.original_size);
  }
  // Without this lower bound the test would pass when the loop matched nothing.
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
  // The escapes are the UTF-8 bytes of an em dash. The space after them also ends the last escape,
  // which would otherwise take in any hex digits that follow.
  EXPECT_EQ(c->description, "Velbrook desktop companion \xE2\x80\x94 native notifications relay");
  // Fatal, because the references below index the list; the order, main first and quickadd second,
  // is part of what is checked.
  ASSERT_EQ(c->windows.size(), 2u);
  const auto& main = c->windows[0];
  const auto& qa = c->windows[1];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Velbrook");
  EXPECT_EQ(std::make_pair(main.width, main.height), std::make_pair(380, 540));
  // The && chain passes only with each flag set and the || chain below only with each flag clear,
  // so a flag must sit in the chain that matches its expected value.
  EXPECT_TRUE(main.visible && main.decorations && main.center && main.drag_drop_enabled);
  EXPECT_FALSE(main.transparent || main.always_on_top || main.skip_taskbar || main.resizable);
  EXPECT_EQ(qa.label, "quickadd");
  EXPECT_EQ(qa.title, "Quick Add Task");
  EXPECT_EQ(std::make_pair(qa.width, qa.height), std::make_pair(560, 560));
  EXPECT_TRUE(qa.transparent && qa.always_on_top && qa.skip_taskbar && qa.center && qa.shadow);
  EXPECT_FALSE(qa.visible || qa.decorations || qa.resizable || qa.drag_drop_enabled);
  ASSERT_EQ(c->updater.endpoints.size(), 1u);
  // The expected address is built from the record's own web origin, so this holds for whichever
  // origin was configured.
  EXPECT_EQ(c->updater.endpoints[0], c->web_origin + "/downloads/latest.json");
  // Checking the length catches a key that was cut short without repeating the key here.
  EXPECT_EQ(c->updater.pubkey.size(), 152u);
  EXPECT_FALSE(c->api_origin.empty());
  EXPECT_FALSE(c->storage_domain.empty());
}

// The bad inputs are, in order: an array instead of an object, unterminated text, a version of two
// numbers, a window without a label, and a width that is not a number. The last line shows that a
// version alone is enough, so the windows are what breaks the two cases before it.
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
  // There is no `->` here: the result itself must be an error. A value of the wrong type fails the
  // whole configuration and is not read as false, while an absent key is.
  EXPECT_FALSE(build_config(app, R"({"idempotencyKeys":"yes"})"));
}

TEST(SemVer, ParsesStrictly) {
  EXPECT_TRUE(parse_semver("0.1.17"));
  EXPECT_TRUE(parse_semver("1.0.0-alpha.1+build.5"));
  // Refused are a wrong count of numbers, leading zeros ("01.2.3", and "01" as a pre-release
  // part), empty pre-release parts ("1.2.3-", "a..b"), a "v" prefix and a part that is not a
  // number.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "v1.2.3", "1.2.3-a..b", "1.2.x"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

// --- command surface -----------------------------------------------------------

struct Answer {
  // Counts the outcomes delivered, so a test can tell a single answer from none and from two.
  int count = 0;
  Reply::Outcome last;
};

// The reply keeps a reference to `a`, so `a` must outlive each copy of the reply.
Reply recording(Answer& a) {
  return Reply([&a](Reply::Outcome o) {
    ++a.count;
    a.last = std::move(o);
  });
}

// The window label travels in the caller object. The origin is left at its default, which has to
// be Local for these calls to get past the first check in dispatch.
Invocation call(std::string command, json args, std::string window = "main") {
  return Invocation{std::move(command), std::move(args), std::make_shared<testing::RecordingCaller>(std::move(window))};
}

class Surface : public ::testing::Test {
 protected:
  void SetUp() override {
    // The arguments are read in the order title, body, url, and the first bad one ends the call,
    // so a call with several mistakes reports just one.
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
  // Returns the answer as soon as dispatch does, so handlers used with it must reply before they
  // return; a later reply would write to a local that no longer exists.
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
    // Filled from nested braces: the JSON library makes an object of a list whose elements are all
    // pairs that start with a string.
    json args;
    const char* error;
  };
  // A null that is present is a mismatch and not a missing key: find_arg finds it, is_string
  // refuses it, and describe_mismatch words it as "null". The number 5 takes the same path and
  // becomes "integer `5`".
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
  // Empty strings are valid values and an argument the command does not know is ignored, so this
  // call runs and takes the count from 0 to 1.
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
  // The answers follow the order of checks in dispatch. store.get is registered, yet `settings`
  // has no grant for it and is refused first. window.theme gives either answer depending on the
  // window, because the grant is checked before the lookup. The empty name leaves two spaces in
  // its message.
  const Case cases[] = {
      {"show_quick_add", "main", "Command show_quick_add not found"},
      {"", "main", "Command  not found"},
      {"store.get", "settings", "Command store.get not allowed by ACL"},
      {"window.close", "main", "Command window.close not allowed by ACL"},
      {"global_shortcut.register", "quickadd", "Command global_shortcut.register not allowed by ACL"},
      // granted, but not registered here: an answer of its own, never "not found" nor a refusal
      {"updater.check", "main", "Command updater.check is granted but not implemented"},
      {"window.theme", "quickadd", "Command window.theme is granted but not implemented"},
      {"window.theme", "settings", "Command window.theme not allowed by ACL"},
  };
  for (const auto& c : cases) {
    auto a = dispatch(call(c.command, json::object(), c.window));
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(a.last.error, c.error);
  }
  EXPECT_EQ(ran_, 0);
  // quickadd holds the grant for store.get, and send_notification needs none, so it runs even for
  // a window label that no grant names.
  EXPECT_TRUE(dispatch(call("store.get", json::object(), "quickadd")).last.ok);
  EXPECT_TRUE(dispatch(call("send_notification", {{"title", "t"}, {"body", "b"}, {"url", "u"}}, "other")).last.ok);
}

TEST_F(Surface, AHandlerThatThrowsIsAnsweredWithTheErrorAndTheSurfaceGoesOn) {
  // store.keys is in the grant table, so the call gets as far as this handler. The handler drops
  // its reply unanswered, which means the one answer counted below comes from the failure path in
  // dispatch.
  surface_.add("store.keys", Access::Granted, [](const Invocation&, Reply) {
    // What an object-storage header that is not UTF-8 once did on its way to the page.
    (void)json(std::string("caf\xe9.txt")).dump();
  });
  ::testing::internal::CaptureStderr();
  auto a = dispatch(call("store.keys", json::object()));
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(a.count, 1);
  EXPECT_FALSE(a.last.ok);
  EXPECT_TRUE(a.last.error.starts_with("command store.keys failed: [json.exception.type_error.316] invalid UTF-8 byte"))
      << a.last.error;
  // The page's error and the line on standard error carry the same text, and nothing else is
  // logged.
  EXPECT_EQ(logged, a.last.error + "\n");
  // A normal command still runs on the same surface after the exception.
  EXPECT_TRUE(dispatch(call("store.get", json::object())).last.ok);
}

TEST_F(Surface, CallsFromAnotherOriginAreRefusedWhateverTheCommand) {
  // One registered and granted, one open to any window, one granted but not registered here, and
  // one unknown. The origin is checked first, so the four get the same refusal and the answer does
  // not tell which of them exist.
  for (const char* command : {"store.get", "send_notification", "credentials.get", "nope"}) {
    Invocation c = call(command, {{"title", "t"}, {"body", "b"}, {"url", "u"}});
    c.origin = PageOrigin::Foreign;
    auto a = dispatch(c);
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(a.last.error, std::string("Command ") + command + " not allowed by ACL");
  }
  EXPECT_EQ(ran_, 0);
}

TEST(Reply, AnswersExactlyOnceAcrossCopies) {
  Answer a;
  Reply r = recording(a);
  Reply copy = r;
  copy.resolve(1);
  r.reject("late");
  r.resolve(2);
  // The copy answered first with 1; the later reject and the second resolve change neither the
  // count nor the stored value, though they came through another copy.
  EXPECT_EQ(a.count, 1);
  EXPECT_TRUE(a.last.ok);
  EXPECT_EQ(a.last.value, 1);
}

// --- JSON from outside and to the page ----------------------------------------

TEST(JsonInput, BoundsSizeAndDepthBeforeParsing) {
  // At most 64 bytes and 4 levels, small enough that short literals can cross either limit.
  const JsonLimits limits{64, 4};
  struct Case {
    std::string text;
    std::string error;  // empty: parses
  };
  // Objects and arrays count alike: in {"a":{"b":[{"c":{}}]}} the brackets open levels 1 to 4 and
  // the innermost {} is the fifth. Leading closing brackets are left for the parser to report. The
  // 65 spaces get the size error and not a syntax error, because the size is checked before the
  // content.
  const Case cases[] = {
      {"[[[[1]]]]", ""},
      {"[[[[[1]]]]]", "the JSON text is nested more than 4 levels deep"},
      {R"({"a":{"b":[{"c":1}]}})", ""},
      {R"({"a":{"b":[{"c":{}}]}})", "the JSON text is nested more than 4 levels deep"},
      {R"(["[[[[[[", "\"[[[[[[", "{{{{"])", ""},  // brackets inside strings do not nest
      {"]]]][[[[1]]]]",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected ']'; "
       "expected '[', '{', or a literal"},
      {std::string(65, ' '), "the JSON text is too large (65 bytes, at most 64)"},
      {R"({"a": tru})",
       "parse error at line 1, column 10: syntax error while parsing value - invalid literal; "
       "last read: '\"a\": tru}'"},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.text, limits);
    EXPECT_EQ(r ? std::string() : r.error().message, c.error) << c.text;
  }
  EXPECT_EQ(*parse_json(R"({"a": [1, "x"]})", limits), json({{"a", {1, "x"}}}));
  // 200,000 brackets fit in 1 << 20 = 1,048,576 bytes, so the size limit does not stop this text.
  // Only that limit is given here, and the depth limit stays at its default.
  EXPECT_FALSE(parse_json(std::string(200'000, '['), JsonLimits{1 << 20}));  // refused, not followed
}

TEST(JsonInput, TextForThePageIsValidUtf8WhateverTheBytes) {
  // A lone \xe9 is a letter in Latin-1, but in UTF-8 it starts a longer sequence that the "."
  // after it does not continue, so it is replaced by one U+FFFD.
  const json reply = {{"headers", {{"Content-Disposition", "attachment; filename=\"caf\xe9.txt\""}}}};
  EXPECT_EQ(dump_json(reply), "{\"headers\":{\"Content-Disposition\":\"attachment; filename=\\\"caf\uFFFD.txt\\\"\"}}");
  // The bytes ef bf bd are U+FFFD in UTF-8. Two bad bytes in a row give two replacements, and the
  // valid check mark passes through unchanged.
  EXPECT_EQ(valid_utf8("caf\xe9 \xff\xfe ok ✓"), "caf\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd ok ✓");
  EXPECT_EQ(valid_utf8("Zoë ✓"), "Zoë ✓");

  Answer a;
  // The text of a rejection is repaired as well, before the recording callback receives it.
  recording(a).reject("bad byte \xe9");
  EXPECT_EQ(a.last.error, "bad byte \xef\xbf\xbd");
}

// --- the page's bridge -----------------------------------------------------------

TEST(PageBridge, OnlyTheOwnPagesCallsAreLocal) {
  const PageSource own = page_source(/*testing=*/false);
  ASSERT_EQ(own.origin, "velbrook://localhost");
  const std::string token = bridge_token();
  ASSERT_EQ(token.size(), 32u);
  // Each call makes a new token, so the one taken above must be kept and used on both sides of the
  // comparison.
  EXPECT_NE(bridge_token(), token);
  const std::string shown = "velbrook://localhost/index.html";
  // The token is spliced in without JSON escaping, so this works only for tokens that need none.
  auto message = [&](std::string_view sent) {
    return R"({"cmd":"credentials.get","args":{"key":"k"},"token":")" + std::string(sent) + "\"}";
  };
  struct Case {
    std::string text;
    std::string document;
    PageOrigin origin;
  };
  // Local takes both the right token and a document on the page's own origin. Missing either does
  // not fail the parse: the call comes out as Foreign, and dispatch then refuses it.
  const Case cases[] = {
      {message(token), shown, PageOrigin::Local},
      {message(token), "velbrook://localhost/?x#y", PageOrigin::Local},
      {message("0123"), shown, PageOrigin::Foreign},                                // not the bridge script's
      {R"({"cmd":"credentials.get","args":{}})", shown, PageOrigin::Foreign},       // no token at all
      {message(token), "velbrook://evil.example/index.html", PageOrigin::Foreign},  // another origin shows
      {message(token), "http://127.0.0.1:4311/", PageOrigin::Foreign},
      {message(token), "about:blank", PageOrigin::Foreign},
  };
  for (const auto& c : cases) {
    auto call = parse_page_call(c.text, own, token, c.document);
    ASSERT_TRUE(call) << c.text;
    EXPECT_EQ(call->command, "credentials.get");
    EXPECT_EQ(call->origin, c.origin) << c.text << " shown at " << c.document;
  }
  // The brackets are balanced and the message is well-formed, so depth is the only thing wrong
  // with it. The reader's own error follows the bridge's prefix.
  auto deep = parse_page_call(
      R"({"cmd":"store.set","args":{"value":)" + std::string(30'000, '[') + std::string(30'000, ']') + "}}", own, token,
      shown);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "invalid bridge message: the JSON text is nested more than 64 levels deep");
  // Valid JSON that is not an object gets the bare message, since there is no parse error to add.
  EXPECT_EQ(parse_page_call("\"just text\"", own, token, shown).error().message, "invalid bridge message");
}

TEST(PageBridge, ThePageStaysOnItsOwnOrigin) {
  const PageSource own = page_source(/*testing=*/false);
  // about:blank may be navigated to, although a call made from it counts as Foreign in the test
  // above.
  for (const char* uri : {"velbrook://localhost/index.html", "velbrook://localhost/settings", "about:blank"})
    EXPECT_TRUE(navigation_allowed(uri, own)) << uri;
  // The scheme alone is not enough: "velbrook:index.html" has it but names no host, and
  // evil.example has it with the wrong host.
  for (const char* uri : {"velbrook://evil.example/index.html", "velbrook:index.html", "http://localhost:1420/",
                          "https://example.com/", "file:///etc/passwd"})
    EXPECT_FALSE(navigation_allowed(uri, own)) << uri;
  EXPECT_EQ(page_url(own, "index.html"), "velbrook://localhost/index.html");
  EXPECT_EQ(page_script_pattern(own), "velbrook://localhost/*");
  // What reaches the page is valid whatever bytes came in.
  EXPECT_EQ(channel_script(3, {{"name", "caf\xe9"}}),
            "window.__VELBROOK__&&window.__VELBROOK__.__channel(3,{\"name\":\"caf\uFFFD\"});");
}

TEST(PageBridge, APageIsLoadedAgainAtMostThreeTimesAMinute) {
  using namespace std::chrono_literals;
  PageReloads reloads;
  // The clock's epoch serves as the start; the times are passed in, so the test does not wait.
  const std::chrono::steady_clock::time_point start;
  std::vector<bool> reloaded;
  ::testing::internal::CaptureStderr();
  // The ends at 0, 10 and 20 s use up the three reloads. The one at 30 s falls within the same
  // minute and is refused. At 61 s the reload from 0 s is more than a minute old, which makes room
  // for another.
  for (auto at : {0s, 10s, 20s, 30s, 61s})
    reloaded.push_back(reloads.after_process_ended("main", "crashed", start + at));
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(reloaded, (std::vector<bool>{true, true, true, false, true}));
  const std::string again = "the page of the main window crashed; loading it again\n";
  EXPECT_EQ(logged, again + again + again +
                        "the page of the main window crashed again; it is not loaded again in this run\n" + again);
}

// --- access control and URL scope ------------------------------------------------

TEST(Acl, GrantsExactlyTheDesignedCommands) {
  // The whole grant list, facility by facility.
  const std::set<std::string_view> expected = {
      // application information
      "app.bundle_type", "app.identifier", "app.name", "app.version", "app.shell_version",
"app.supports_multiple_windows", "app.register_listener", "app.remove_listener",
      // events
"event.emit", "event.emit_to", "event.listen", "event.unlisten",
      // images: create, from bytes, from a file path, RGBA data, size
"image.new", "image.from_bytes", "image.from_path", "image.rgba", "image.size",
      // menus
      "menu.new", "menu.new_default", "menu.append", "menu.prepend", "menu.insert", "menu.remove", "menu.remove_at",
      "menu.items", "menu.get", "menu.popup", "menu.text", "menu.set_text", "menu.is_enabled", "menu.set_enabled",
      "menu.is_checked", "menu.set_checked", "menu.set_icon", "menu.set_accelerator", "menu.set_as_app_menu",
"menu.set_as_window_menu", "menu.set_as_app_window_menu", "menu.set_as_app_help_menu",
      // paths
      "path.resolve", "path.resolve_directory", "path.normalize", "path.join", "path.dirname", "path.basename",
"path.extname", "path.is_absolute",
      // native resources
"resources.close",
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
      // key-value store
      "store.load", "store.get_store", "store.get", "store.set", "store.has", "store.delete", "store.clear",
"store.reset", "store.keys", "store.values", "store.entries", "store.length", "store.reload", "store.save",
      // launch at login
"autostart.is_enabled", "autostart.enable", "autostart.disable",
      // HTTP client
"http.fetch", "http.fetch_send", "http.fetch_read_body", "http.fetch_cancel", "http.fetch_cancel_body",
      // system opener
"opener.open_url",
      // updater and process
      "updater.check", "updater.download", "updater.install", "updater.download_and_install", "process.exit",
"process.restart",
      // the session tokens and the attachment copies, which the page reaches the same way
      "credentials.get", "credentials.set", "credentials.delete", "attachments.keep", "attachments.read",
      "attachments.discard", "attachments.list",
  };
  const auto granted = granted_commands();
  // Equality fails for a missing grant as well as for an extra one, so a change to the grant table
  // needs the same change in the list above. A set drops duplicates, which is why the sizes are
  // compared next.
  EXPECT_EQ(std::set<std::string_view>(granted.begin(), granted.end()), expected);
  EXPECT_EQ(granted.size(), expected.size()) << "a command is granted twice";
}

TEST(Acl, GrantsNameExactlyTheTwoWindows) {
  // Labels match exactly: a different case ("Main") or a longer label ("quickadd2") gets nothing.
  for (auto cmd : granted_commands()) {
    EXPECT_TRUE(acl_allows(cmd, "main")) << cmd;
    EXPECT_TRUE(acl_allows(cmd, "quickadd")) << cmd;
    EXPECT_FALSE(acl_allows(cmd, "Main")) << cmd;
    EXPECT_FALSE(acl_allows(cmd, "quickadd2")) << cmd;
  }
  // The window facility has many grants, yet its operations that are not listed stay refused: a
  // grant covers one command, not its facility.
  for (const char* cmd : {"window.close", "window.create", "window.set_size", "global_shortcut.register", "fs.read",
                          "notification.notify"})
    EXPECT_FALSE(acl_allows(cmd, "main")) << cmd;
}

TEST(UrlOrigin, IsTheSchemeAndAuthorityExactly) {
  const std::pair<const char*, const char*> cases[] = {
      {"velbrook://localhost/index.html", "velbrook://localhost"},
      {"velbrook://localhost", "velbrook://localhost"},
      {"velbrook://evil.example/index.html", "velbrook://evil.example"},
      {"velbrook://localhost.evil.example/", "velbrook://localhost.evil.example"},
      {"velbrook://localhost@evil.example/", "velbrook://localhost@evil.example"},
      {"http://LocalHost:1420/?x#y", "http://localhost:1420"},
      {"about:blank", ""},
  };
  for (auto [url, origin] : cases) EXPECT_EQ(url_origin(url), origin) << url;
}

TEST(UrlScope, AdmitsHttpsSubdomainsOfTheStorageDomainOnly) {
  UrlScope scope{"storage.example.com", 443};
  struct Case {
    const char* url;
    bool admitted;
  };
  // A host must end in a dot and the domain, with at least one valid label before them.
  // "evilstorage.example.com" ends in the same letters but lacks the dot, "storage.example.com"
  // has no label in front, and ".storage.example.com" has an empty one. An explicit :443 equals
  // the default port.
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
  // A URL without a port means 443 for https, which does not match the scope's 4312, so a scope
  // with its own port needs that port written out.
  EXPECT_FALSE(url_in_scope(UrlScope{"localhost", 4312}, "https://storage.localhost/put/1"));
}

}  // namespace
}  // namespace vl
