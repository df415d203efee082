// The macOS web-view shell against the recording runtime: the start as a
// menu-bar accessory, the application menu, both windows, the page's scheme,
// its calls and navigations, closing the companion window and Quit.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "base/assets.h"
#include "fixture.h"
#include "platform/macos/app_menu.h"
#include "platform/page_bridge.h"

namespace vl::objc::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Drives the shell through whole runs: each test hands run_app one step, which acts on the live
// windows and ends with quit(), and run_app returns the exit status. Checks then read the log that
// the recording runtime rt keeps, which can still be queried after the run. In windows(), index 0
// is the main window and index 1 the quick-add window. Messages that must match an exact list or
// tail are copied inside the step, before quit() can add more. Page calls go through call(), which
// adds the token that bridge_token_of reads out of the injected script.
class MacShell : public MacTest {
 protected:
  // Chooses the real menu item, whose action is terminate:, so a test that ends this way also runs
  // the path on which the shell cancels AppKit's exit and stops the loop itself.
  void quit() { rt.choose_menu_item("Quit Velbrook Companion"); }

  // The page of `window` calls the bridge; its answer once the main queue ran.
  // An object body carries the run's token, as the bridge script sends it,
  // unless `with_token` says otherwise.
  PageAnswer call(id window, const std::string& body, bool with_token = true) {
    // With exceptions off, text that is not JSON gives a discarded value instead of throwing, and
    // the raw body is then posted unchanged.
    nlohmann::json message = nlohmann::json::parse(body, nullptr, false);
    // Only an object can take the key; on a JSON string such as "just text" the assignment would
    // throw, so that body goes out without a token.
    if (with_token && message.is_object()) message["token"] = bridge_token_of(window);
    PageAnswer* answer =
        rt.post_page_message(web_view(window), "velbrook", message.is_discarded() ? body : message.dump());
    // The answer may be filled in by work queued on the main queue, so it is copied out only after
    // the drain.
    rt.drain();
    return *answer;
  }
  // The token the bridge script of `window` was given.
  std::string bridge_token_of(id window) {
    // The token exists only inside the source text of the injected script, reached through the
    // view's configuration and its content controller. A view without a script gives an empty
    // string.
    id configuration = rt.object_property(web_view(window), "Configuration");
    auto scripts = rt.items(rt.object_property(configuration, "UserContentController"));
    std::string source = scripts.empty() ? "" : rt.text(rt.object_property(scripts[0], "Source"));
    auto at = source.find(R"("token":")");
    // The searched text "token":" is 9 characters long with its quotes and colon, so at + 9 is the
    // first character of the value, and 32 characters are taken from there.
    return at == std::string::npos ? "" : source.substr(at + 9, 32);
  }
};

TEST_F(MacShell, StartsAsAnAccessoryWithBothConfiguredWindowsInOrder) {
  std::vector<std::string> main_messages, quickadd_messages;
  int status = run_app({[&] {
    auto w = windows();
    ASSERT_EQ(w.size(), 2u);
    // Copied before quit(), because the list is later matched in full and a message sent during
    // shutdown would break the match.
    main_messages = rt.sent_to(w[0]);
    quickadd_messages = rt.sent_to(w[1]);
    EXPECT_TRUE(rt.visible(w[0]));
    EXPECT_EQ(rt.key_window(), w[0]);
    quit();
  }});
  EXPECT_EQ(status, 0);

  // The policy comes before the run loop: the application never has a Dock icon.
  auto policy = rt.sent("setActivationPolicy:");
  ASSERT_EQ(policy.size(), 1u);
  EXPECT_EQ(rt.describe(policy[0]), "NSApplication setActivationPolicy: 1");
  // Gives the index of the first message with the selector, or the message count if there is none.
  // An absent selector therefore never compares as earlier than another.
  auto position = [&](const std::string& selector) {
    for (std::size_t i = 0; i < rt.messages().size(); ++i)
      if (rt.messages()[i].selector == selector) return i;
    return rt.messages().size();
  };
  EXPECT_LT(position("setActivationPolicy:"), position("run"));

  // In the expected messages the style mask 7 is titled 1 + closable 2 + miniaturisable 4;
  // resizable would add 8. The 2 after it is buffered backing.
  const std::string rect_main = "{{0, 0}, {380, 540}}", rect_quick = "{{0, 0}, {560, 560}}";
  // Title bar, close and minimise buttons, not resizable; centred and shown.
  EXPECT_THAT(main_messages,
              ElementsAreArray(std::vector<std::string>{
                  "initWithContentRect:styleMask:backing:defer: " + rect_main + " 7 2 NO", "setReleasedWhenClosed: NO",
                  "setTitle: @\"Velbrook\"", "setContentView: <WKWebView>", "setDelegate: <VLShellDelegate>",
                  "setHasShadow: YES", "center", "makeKeyAndOrderFront: nil",
                  "canBecomeKeyWindow",  // AppKit asks before making it key
              }));
  // No frame, transparent, above other windows, out of the window cycle; hidden.
  // Then the start-up hook turns it into the panel.
  ASSERT_GE(quickadd_messages.size(), 11u);
  // Only the first eleven messages are matched as a block, since more follow on this window. Style
  // mask 0 is borderless, level 3 is the floating level, and 64 (1 << 6) is the collection
  // behaviour that keeps a window out of the cycle.
  EXPECT_THAT(std::vector<std::string>(quickadd_messages.begin(), quickadd_messages.begin() + 11),
              ElementsAreArray(std::vector<std::string>{
                  "initWithContentRect:styleMask:backing:defer: " + rect_quick + " 0 2 NO",
                  "setReleasedWhenClosed: NO",
                  "setTitle: @\"Quick Add Task\"",
                  "setContentView: <WKWebView>",
                  "setDelegate: <VLShellDelegate>",
                  "setHasShadow: YES",
                  "setOpaque: NO",
                  "setBackgroundColor: <NSColor>",
                  "setLevel: 3",
                  "setExcludedFromWindowsMenu: YES",
                  "setCollectionBehavior: 64",
              }));
  EXPECT_EQ(quickadd_messages[11], "center");
  EXPECT_EQ(std::count(quickadd_messages.begin(), quickadd_messages.end(), "makeKeyAndOrderFront: nil"), 0);
}

TEST_F(MacShell, EveryWebViewSharesOneProcessPoolAndGetsItsLabelBeforeThePage) {
  run_app({[&] { quit(); }});
  auto w = windows();
  ASSERT_EQ(w.size(), 2u);
  std::vector<id> pools;
  // The pool is the argument of the message, so equal pointers below mean one shared object and
  // not two pools that look alike.
  for (const auto& m : rt.sent("setProcessPool:")) pools.push_back(m.args[0].object);
  ASSERT_EQ(pools.size(), 2u);
  EXPECT_EQ(pools[0], pools[1]);
  EXPECT_EQ(rt.sent("setWebsiteDataStore:").size(), 2u);

  // The order must match windows(), because labels[i] is looked for in the script of w[i].
  const std::vector<std::string> labels = {"main", "quickadd"};
  for (std::size_t i = 0; i < w.size(); ++i) {
    id view = web_view(w[i]);
    id configuration = rt.object_property(view, "Configuration");
    EXPECT_EQ(rt.class_name(rt.object_property(configuration, "URLSchemeHandler:velbrook")), "VLShellDelegate");
    id ucc = rt.object_property(configuration, "UserContentController");
    auto scripts = rt.items(ucc);
    // bridge_token_of also reads scripts[0], so a second script placed before the bridge script
    // would break the token lookup for all page calls here.
    ASSERT_EQ(scripts.size(), 1u);
    std::string source = rt.text(rt.object_property(scripts[0], "Source"));
    EXPECT_NE(source.find(R"(installBridge({"config":{)"), std::string::npos) << source.substr(0, 80);
    // The closing quote is part of the search, so a longer label that merely starts with "main"
    // would not match.
    EXPECT_NE(source.find(R"("label":")" + labels[i] + "\""), std::string::npos);
    EXPECT_NE(source.find(R"("origin":"velbrook://localhost")"), std::string::npos);
    EXPECT_EQ(bridge_token_of(w[i]).size(), 32u);
    EXPECT_EQ(rt.describe(*rt.property(scripts[0], "InjectionTime")), "0");  // at document start
  }
  // Loaded from the application's scheme; the inspector only in development builds.
  auto loads = rt.sent("loadRequest:");
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(rt.text(rt.object_property(loads[0].args[0].object, "URL")), "velbrook://localhost/index.html");
  EXPECT_EQ(rt.sent("setInspectable:").size(), 2u);  // the local deployment is a development build
}

TEST_F(MacShell, TheApplicationMenuCarriesTheStandardCommandsAndTheirKeys) {
  run_app({[&] { quit(); }});
  id bar = rt.object_property(rt.application(), "MainMenu");
  ASSERT_NE(bar, nullptr);
  // The menu tree is flattened to one line per entry: "[Title]" for a menu, "-" for a separator,
  // otherwise the title, then the action if there is one, then mask+key if there is a key.
  std::vector<std::string> seen;
  for (id holder : rt.items(bar)) {
    id menu = rt.object_property(holder, "Submenu");
    seen.push_back("[" + rt.text(rt.object_property(menu, "Title")) + "]");
    for (id item : rt.items(menu)) {
      if (rt.property(item, "Separator")) {
        seen.push_back("-");
        continue;
      }
      std::string line = rt.text(rt.object_property(item, "Title"));
      // An item may have no action, or one with a null selector; both give the bare title, as for
      // "Services".
      if (auto action = rt.property(item, "Action"); action && action->selector) line += " " + rt.describe(*action);
      std::string key = rt.text(rt.object_property(item, "KeyEquivalent"));
      // The mask is read only when there is a key, so "Maximize" ends after its selector.
      if (!key.empty()) line += " " + rt.describe(*rt.property(item, "KeyEquivalentModifierMask")) + "+" + key;
      seen.push_back(line);
    }
  }
  // The runtime describes a mask as a decimal number, so the combined bits are turned into the
  // same form for comparison.
  const std::string cmd = std::to_string(kCommandKey), shift_cmd = std::to_string(kShiftKey | kCommandKey),
                    opt_cmd = std::to_string(kOptionKey | kCommandKey),
                    ctrl_cmd = std::to_string(kControlKey | kCommandKey);
  EXPECT_THAT(seen, ElementsAreArray(std::vector<std::string>{
                        "[Velbrook Companion]",
                        "About Velbrook Companion @selector(orderFrontStandardAboutPanel:)",
                        "-",
                        "Services",
                        "-",
                        "Hide Velbrook Companion @selector(hide:) " + cmd + "+h",
                        "Hide Others @selector(hideOtherApplications:) " + opt_cmd + "+h",
                        "-",
                        "Quit Velbrook Companion @selector(terminate:) " + cmd + "+q",
                        "[File]",
                        "Close Window @selector(performClose:) " + cmd + "+w",
                        "[Edit]",
                        "Undo @selector(undo:) " + cmd + "+z",
                        "Redo @selector(redo:) " + shift_cmd + "+z",
                        "-",
                        "Cut @selector(cut:) " + cmd + "+x",
                        "Copy @selector(copy:) " + cmd + "+c",
                        "Paste @selector(paste:) " + cmd + "+v",
                        "Select All @selector(selectAll:) " + cmd + "+a",
                        "[View]",
                        "Enter Full Screen @selector(toggleFullScreen:) " + ctrl_cmd + "+f",
                        "[Window]",
                        "Minimize @selector(performMiniaturize:) " + cmd + "+m",
                        "Maximize @selector(performZoom:)",
                        "-",
                        "Close Window @selector(performClose:) " + cmd + "+w",
                        "[Help]",
                    }));
  // No target: the actions travel the responder chain to the web view with the
  // keyboard. Only the menu-bar icon's items have one.
  for (const auto& m : rt.sent("setTarget:")) EXPECT_EQ(rt.class_name(m.args[0].object), "VLTrayTarget");
  // AppKit fills the Services menu and lists open windows in the Window menu only after it has
  // been told which menus these are.
  EXPECT_EQ(rt.sent("setServicesMenu:").size(), 1u);
  EXPECT_EQ(rt.sent("setWindowsMenu:").size(), 1u);
  EXPECT_EQ(rt.sent("setHelpMenu:").size(), 1u);
}

TEST_F(MacShell, TheSchemeHandlerServesThePageThroughTheSharedLookup) {
  std::vector<std::pair<std::string, SchemeResponse>> answers;
  // Besides plain paths these try an escaped dot (%2E), an unknown nested path with a trailing
  // slash, and a query with a fragment.
  const std::vector<std::string> paths = {
      "/", "/index.html", "/settings", "/index%2Ehtml", "/nope/deeper/", "/index.html?x=1#y"};
  run_app({[&] {
    id view = web_view(windows()[0]);
    for (const auto& p : paths) answers.emplace_back(p, rt.request_url(view, "velbrook://localhost" + p));
    for (const auto& asset : embedded_assets())
      answers.emplace_back(std::string(asset.path),
                           rt.request_url(view, "velbrook://localhost" + std::string(asset.path)));
    quit();
  }});
  // Shows that the step reached its end, and makes the fixed indexes 0 and 2 below valid.
  ASSERT_EQ(answers.size(), paths.size() + embedded_assets().size());
  for (const auto& [path, response] : answers) {
    // The expected answer takes the same route from the full URL: page_request_path reduces it to
    // a path, then lookup_asset finds the asset.
    auto expected = lookup_asset(embedded_assets(), page_request_path("velbrook://localhost" + path));
    ASSERT_TRUE(expected) << path;
    EXPECT_TRUE(response.finished) << path;
    EXPECT_EQ(response.mime_type, expected->mime_type) << path;
    EXPECT_EQ(response.body, expected->body) << path;
  }
  // Every unknown path is the page shell.
  EXPECT_EQ(answers[2].second.mime_type, "text/html");
  // Index 2 is "/settings" and index 0 is "/", following the order of paths.
  EXPECT_EQ(answers[2].second.body, answers[0].second.body);
}

TEST_F(MacShell, EveryPageCallIsAnsweredExactlyOnceWithTheSharedErrors) {
  std::vector<PageAnswer> answers;
  run_app({[&] {
    id main = windows()[0];
    // In order: a good call, a command that is not found, a missing key, an argument of the wrong
    // type, a body that is not an object, and an object without a cmd. The checks below rely on
    // this order.
    for (const char* body :
         {R"({"cmd":"app.version"})", R"({"cmd":"show_quick_add","args":{}})",
          R"({"cmd":"send_notification","args":{"title":"t","body":"b"}})",
          R"({"cmd":"set_quick_add_shortcut","args":{"accelerator":5}})", R"("just text")", R"({"args":{}})"})
      answers.push_back(call(main, body));
    // The same command as the first call, which succeeds, so the missing token alone accounts for
    // the refusal.
    answers.push_back(call(main, R"({"cmd":"app.version"})", /*with_token=*/false));  // not the bridge script's call
    quit();
  }});
  ASSERT_EQ(answers.size(), 7u);
  for (const auto& a : answers) EXPECT_EQ(a.calls, 1);
  // value_json holds JSON text, so a string result keeps its quotes.
  EXPECT_EQ(answers[0].value_json, "\"0.1.17\"");
  EXPECT_EQ(answers[1].error, "Command show_quick_add not found");
  EXPECT_EQ(answers[2].error, "command send_notification missing required key url");
  EXPECT_EQ(
      answers[3].error,
      "invalid args `accelerator` for command `set_quick_add_shortcut`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(answers[4].error, "invalid bridge message");
  EXPECT_EQ(answers[5].error, "invalid bridge message");
  EXPECT_EQ(answers[6].error, "Command app.version not allowed by ACL");
}

TEST_F(MacShell, ThePageNeverLeavesTheApplicationsContentNorOpensWindows) {
  std::vector<std::optional<NSInteger>> decisions;
  // Starts as a non-null marker that is never dereferenced, so the null check at the end passes
  // only if open_new_window ran and returned null.
  id new_view = reinterpret_cast<id>(1);
  run_app({[&] {
    id view = web_view(windows()[0]);
    for (const char* url : {"https://example.com/", "velbrook://localhost/settings", "about:blank",
                            "http://localhost:1420/", "mailto:someone@example.com", "file:///etc/passwd"})
      decisions.push_back(rt.navigate(view, url));
    new_view = rt.open_new_window(view, "https://example.com/");
    quit();
  }});
  // WebKit's navigation policy uses 0 for cancel and 1 for allow: only the application's own URL
  // and about:blank, second and third in the list, go ahead.
  EXPECT_THAT(decisions, ElementsAre(0, 1, 1, 0, 0, 0));
  EXPECT_EQ(new_view, nullptr);
}

TEST_F(MacShell, APageWhoseWebProcessEndsIsLoadedAgainAtMostThreeTimesAMinute) {
  std::vector<std::string> sent;
  ::testing::internal::CaptureStderr();
  run_app({[&] {
    id view = web_view(windows()[0]);
    // The four ends come within one short run, well inside a minute: the first three each cause a
    // reload and the fourth only logs that the page is given up.
    for (int i = 0; i < 4; ++i) rt.end_web_process(view);
    sent = rt.sent_to(view);
    quit();
  }});
  const std::string logged = ::testing::internal::GetCapturedStderr();
  auto loads =
      std::count_if(sent.begin(), sent.end(), [](const std::string& m) { return m.starts_with("loadRequest: "); });
  EXPECT_EQ(loads, 4);  // the first load and three more
  const std::string again = "the page of the main window ended; loading it again\n";
  const std::string given_up = "the page of the main window ended again; it is not loaded again in this run\n";
  // The four lines must follow each other directly; other output may come before or after them,
  // but not between.
  EXPECT_NE(logged.find(again + again + again + given_up), std::string::npos) << logged;
}

TEST_F(MacShell, ClosingTheCompanionWindowEndsItsPageForTheRestOfTheRun) {
  PageAnswer after;
  std::vector<std::string> to_window, to_view;
  run_app({[&] {
    id main = windows()[0];
    id view = web_view(main);
    id ucc = rt.object_property(rt.object_property(view, "Configuration"), "UserContentController");
    rt.close(main);
    // Checked before the drain: the page loses its message handlers during the close itself, while
    // the releases wait for the main queue.
    EXPECT_EQ(rt.sent_to(ucc).back(), "removeAllScriptMessageHandlers");
    rt.drain();  // released once AppKit is done closing it
    to_window = rt.sent_to(main);
    to_view = rt.sent_to(view);
    // The other page no longer finds it.
    after = call(windows()[1], R"({"cmd":"window.is_visible","args":{"label":"main"}})");
    quit();
  }});
  EXPECT_EQ(after.calls, 1);
  EXPECT_EQ(after.error, "window not found: main");
  // The window was created with setReleasedWhenClosed: NO, so closing does not free it and the
  // shell's own release has to appear, after the delegate is cleared.
  EXPECT_THAT(std::vector<std::string>(to_window.end() - 2, to_window.end()),
              ElementsAre("setDelegate: nil", "release"));
  EXPECT_EQ(to_view.back(), "release");
}

TEST_F(MacShell, QuitSavesTheOpenStoresAndEndsWithStatusZero) {
  int status = run_app({[&] {
    id main = windows()[0];
    PageAnswer rid = call(main, R"({"cmd":"store.load","args":{"path":"settings.json"}})");
    ASSERT_EQ(rid.calls, 1);
    // The rid from store.load is spliced in as raw JSON, in the form in which it was returned. No
    // save command follows, so the value can reach the file only through quitting.
    PageAnswer set = call(main, R"({"cmd":"store.set","args":{"rid":)" + rid.value_json +
                                    R"(,"key":"quick_add_shortcut","value":"Alt+Q"}})");
    ASSERT_EQ(set.error, "");
    quit();
  }});
  EXPECT_EQ(status, 0);
  auto saved = read_text_file(home / "data" / "dev.velbrook.companion" / "settings.json");
  ASSERT_TRUE(saved);
  // The space after the colon belongs to the indented form in which the file is written; compact
  // JSON would not match.
  EXPECT_NE(saved->find("\"quick_add_shortcut\": \"Alt+Q\""), std::string::npos) << *saved;
  // The shell ended the loop itself: AppKit's own exit was cancelled.
  EXPECT_FALSE(rt.terminated());
  // stop: lets run return so that the status can be passed back, whereas terminate: carried
  // through would exit the process.
  EXPECT_EQ(rt.sent("stop:").size(), 1u);
}

TEST_F(MacShell, TheTestControlSocketListsBothWindowsWithTitlesAndSizes) {
  const std::string path = (home / "control.sock").string();
  ::setenv("VELBROOK_TEST_CONTROL", path.c_str(), 1);
  std::string reply;
  run_app({[&] {
    // A client on another thread; the windows are read on the main queue.
    std::atomic<bool> done = false;
    // The client needs its own thread because connect and read block, while the main thread has to
    // keep draining the queue on which the request is answered.
    std::thread client([&] {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strcpy(address.sun_path, path.c_str());
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const char request[] = "{\"op\":\"windows\"}\n";
        // sizeof counts the terminating NUL, so one is subtracted: 17 of the 18 bytes are sent,
        // ending with the newline.
        if (::write(fd, request, sizeof request - 1) > 0) {
          char buffer[4096];
          // A read may return only part of the reply, so pieces are appended until a newline
          // arrives; end of file or an error also ends the loop.
          for (ssize_t n; reply.find('\n') == std::string::npos && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            reply.append(buffer, static_cast<std::size_t>(n));
        }
      }
      ::close(fd);
      done = true;
    });
    while (!done) rt.drain();
    // Joining makes the client's writes to reply visible here, and must come before the step
    // returns because the thread uses the step's locals by reference.
    client.join();
    quit();
  }});
  ::unsetenv("VELBROOK_TEST_CONTROL");
  // Parsing without exceptions turns an empty or broken reply into a non-object, so the assertion
  // fails and prints the text received.
  auto answer = nlohmann::json::parse(reply, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << reply;
  EXPECT_EQ(answer["value"], nlohmann::json::parse(R"([
    {"label":"main","title":"Velbrook","visible":true,"focused":true,"width":380.0,"height":540.0},
    {"label":"quickadd","title":"Quick Add Task","visible":false,"focused":false,"width":560.0,"height":560.0}])"));
}

}  // namespace
}  // namespace vl::objc::testing
