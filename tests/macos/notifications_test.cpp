// The notification center of the macOS backend against the recording
// runtime, driven by the shared relay: set-up, permission, sends, foreground
// presentation and clicks, with the relay's log lines in order.
#include "platform/notifications.h"
#include "fixture.h"
#include "notif/pending_urls.h"
#include "notif/relay.h"

namespace vl::objc::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Lines = std::vector<std::string>;

// The relay refers to the center and to the pending links, so it is declared last and destroyed
// first. Both parts write to the same log_, which lets a test check their lines in one common
// order.
class MacNotifications : public MacTest {
 protected:
  void SetUp() override {
    MacTest::SetUp();
    auto log = [this](std::string_view line) { log_.emplace_back(line); };
    center_ = platform::make_notification_center({.app_name = "Velbrook Companion", .log = log});
    // The opener only records its arguments, so a click in a test starts no program.
    relay_ = std::make_unique<notif::Relay>(*center_, pending_, log,
                                            [this](std::vector<std::string> args) { opened_.push_back(args); });
    // The center first makes sure the program runs in its bundle.
    EXPECT_THAT(described(), ElementsAre("NSBundle mainBundle", "NSBundle bundleIdentifier"));
    // Dropping the bundle check here lets tests compare described() from index 0 with the messages
    // of their own steps alone.
    rt.clear_messages();
  }

  // Empties the log as it returns it, so each check sees just the lines written since the one
  // before.
  Lines take_log() { return std::exchange(log_, {}); }
  // Passing an earlier message count as `from` leaves out everything recorded before that point.
  std::vector<std::string> described(std::size_t from = 0) const {
    std::vector<std::string> out;
    for (std::size_t i = from; i < rt.messages().size(); ++i) out.push_back(rt.describe(rt.messages()[i]));
    return out;
  }

  Lines log_;
  std::vector<std::vector<std::string>> opened_;
  notif::PendingUrls pending_;
  std::unique_ptr<platform::NotificationCenter> center_;
  std::unique_ptr<notif::Relay> relay_;
};

TEST_F(MacNotifications, SetupInstallsTheDelegateAndAsksForBadgeSoundAndAlert) {
  relay_->setup();
  EXPECT_EQ(take_log(),
            (Lines{"[setup] starting notification setup", "[setup] added UNUserNotificationCenterDelegate protocol",
                   "[setup] delegate set on notification center", "[setup] authorization requested"}));
  // The delegate is set before permission is requested, and the center is fetched anew for each
  // step. The 7 is badge 1 + sound 2 + alert 4.
  EXPECT_THAT(described(), ElementsAre("VLNotifDelegate alloc", "VLNotifDelegate init",
                                       "UNUserNotificationCenter currentNotificationCenter",
                                       "UNUserNotificationCenter setDelegate: <VLNotifDelegate>",
                                       "UNUserNotificationCenter currentNotificationCenter",
                                       "UNUserNotificationCenter requestAuthorizationWithOptions:completionHandler: 7 "
                                       "<block>"));
  // The runtime finds delegate methods by selector, so a misspelt name would leave notifications
  // unanswered without any build error. Looking both up on the declared class catches that.
  Class cls = objc_getClass("VLNotifDelegate");
  ASSERT_NE(cls, nullptr);
  for (const char* sel : {"userNotificationCenter:didReceiveNotificationResponse:withCompletionHandler:",
                          "userNotificationCenter:willPresentNotification:withCompletionHandler:"})
    EXPECT_NE(class_getInstanceMethod(cls, sel_registerName(sel)), nullptr) << sel;

  // The answer comes later, from the framework.
  EXPECT_EQ(rt.answer_authorization(true, nullptr), 1);
  // The set-up lines were already taken above, so only the answer's line is left.
  EXPECT_EQ(take_log(), (Lines{"[setup] auth granted: true"}));
}

TEST_F(MacNotifications, OutsideABundleSetupFailsWithAClearErrorAndNeverAsksForTheCenter) {
  // Run from the build folder: the framework would raise on the first request for its center.
  rt.run_outside_bundle();
  // The fixture's center was made while the program still counted as bundled, so this test builds
  // its own center and relay after the switch, with a log of their own.
  Lines log;
  auto center = platform::make_notification_center(
      {.app_name = "Velbrook Companion", .log = [&](std::string_view line) { log.emplace_back(line); }});
  notif::Relay relay(*center, pending_, [&](std::string_view line) { log.emplace_back(line); }, {});
  relay.setup();
  const std::string why =
      "notifications: the application runs outside its bundle (the main bundle has no identifier), where the system "
      "offers no notifications; start it from its .app bundle";
  // Without a bundle the request is answered on the spot, from inside the call. The error and the
  // refusal therefore come before "authorization requested", whereas a real answer arrives after
  // it.
  EXPECT_EQ(log, (Lines{"[setup] starting notification setup", "[setup] auth error: " + why,
                        "[setup] auth granted: false", "[setup] authorization requested"}));
  std::optional<std::string> add_error;
  // A send fails with the same reason, given through its callback before add returns; the check on
  // the next line relies on that.
  center->add("vl_1", {.title = "Task", .body = "Due"}, [&](std::optional<std::string> error) { add_error = error; });
  EXPECT_EQ(add_error, why);
  // Set-up and add both needed the answer, yet the bundle was asked just once: the center keeps
  // what it learned when it was made.
  EXPECT_THAT(described(), ElementsAre("NSBundle mainBundle", "NSBundle bundleIdentifier"));
  EXPECT_EQ(objc_getClass("VLNotifDelegate"), nullptr);
}

TEST_F(MacNotifications, RefusedOrFailedPermissionIsOnlyLogged) {
  relay_->setup();
  take_log();
  // When a refusal carries an error, the error is logged first and the outcome after it.
  rt.answer_authorization(false, rt.error("Notifications are not allowed for this application"));
  EXPECT_EQ(take_log(), (Lines{"[setup] auth error: Notifications are not allowed for this application",
                               "[setup] auth granted: false"}));
  // A second request (on this center: set-up declares its class once per
  // process), answered with an error that has no description.
  center_->request_authorization([this](bool granted, std::optional<std::string> error) {
    // An error without a description reaches the callback as an empty optional, just as no error
    // would. Callers must therefore judge by `granted` and not by the missing text.
    log_.push_back(error ? "error: " + *error : "no error text");
    log_.push_back(granted ? "granted" : "refused");
  });
  rt.answer_authorization(false, rt.error(std::nullopt));
  EXPECT_EQ(take_log(), (Lines{"no error text", "refused"}));
}

using MacNotificationsDeathTest = MacNotifications;
// The statement runs in a child process, so neither the refused class nor the exit touches the
// other tests. The start must end with status 101, not with a signal.
TEST_F(MacNotificationsDeathTest, ADelegateClassThatCannotBeDeclaredEndsTheStart) {
  EXPECT_EXIT(
      {
        rt.refuse_class_pair("VLNotifDelegate");
        relay_->setup();
      },
      ::testing::ExitedWithCode(101), "failed to declare VLNotifDelegate class");
}

// A missing protocol costs only a warning. The methods sit on the class itself, so presenting and
// clicking must work as usual afterwards.
TEST_F(MacNotifications, WithoutTheProtocolTheDelegateStillHasBothMethods) {
  // Removed before set-up, because that is when the protocol is looked up.
  rt.remove_protocol("UNUserNotificationCenterDelegate");
  relay_->setup();
  EXPECT_EQ(take_log(), (Lines{"[setup] starting notification setup",
                               "[setup] WARNING: UNUserNotificationCenterDelegate protocol not found",
                               "[setup] delegate set on notification center", "[setup] authorization requested"}));
  EXPECT_THAT(rt.present("vl_0"), ElementsAre(30u));
  EXPECT_EQ(rt.respond("vl_0"), 1);
}

TEST_F(MacNotifications, ASendPostsTitleBodyAndDefaultSoundAtOnceUnderItsIdentifier) {
  relay_->setup();
  take_log();
  // Taken after set-up, so that described(from) begins with the first message of the sends.
  std::size_t from = rt.messages().size();
  // Text outside ASCII and an empty body must both arrive unchanged. Identifiers count up from
  // vl_0 in the order of the sends.
  relay_->send("Größe — ✅ 🎉", "", "https://web.test/app/workspace/1");
  relay_->send("Task assigned", "Ship the relay", "https://web.test/app/workspace/2");
  // No delivery line yet: "submitted" says only that the request was handed over, and the outcome
  // is reported once finish_delivery runs below.
  EXPECT_EQ(take_log(), (Lines{"[send] id=vl_0 title=Größe — ✅ 🎉", "[send] request submitted",
                               "[send] id=vl_1 title=Task assigned", "[send] request submitted"}));

  auto requests = rt.notification_requests();
  ASSERT_EQ(requests.size(), 2u);
  id content = rt.object_property(requests[0], "Content");
  EXPECT_EQ(rt.text(rt.object_property(requests[0], "Identifier")), "vl_0");
  EXPECT_EQ(rt.class_name(content), "UNMutableNotificationContent");
  EXPECT_EQ(rt.text(rt.object_property(content, "Title")), "Größe — ✅ 🎉");
  EXPECT_EQ(rt.text(rt.object_property(content, "Body")), "");
  // Title, body and the default sound: nothing else is set on the content.
  EXPECT_THAT(rt.sent_to(content), ElementsAre("setTitle: @\"Größe — ✅ 🎉\"", "setBody: @\"\"",
                                               "setSound: <UNNotificationSound>", "release"));
  // The nil trigger in the text below is what makes the system deliver at once instead of on a
  // schedule.
  auto request_made = rt.sent("requestWithIdentifier:content:trigger:");
  ASSERT_EQ(request_made.size(), 2u);
  EXPECT_EQ(
      rt.describe(request_made[1]),
      "UNNotificationRequest requestWithIdentifier:content:trigger: @\"vl_1\" <UNMutableNotificationContent> nil");
  EXPECT_EQ(rt.describe(rt.sent("addNotificationRequest:withCompletionHandler:")[0]),
            "UNUserNotificationCenter addNotificationRequest:withCompletionHandler: <UNNotificationRequest> <block>");
  // The first message after set-up creates the content, so a send asks nothing else of the system
  // before it.
  EXPECT_EQ(described(from).front(), "UNMutableNotificationContent new");

  // Makes a third pending delivery, so that success, an error with text and an error without one
  // can each be reported. They finish in the order 1, 0, 2, unlike the sends.
  relay_->send("Third", "body", "https://web.test/3");
  take_log();
  // Each delivery is reported later, in the framework's order.
  rt.finish_delivery(1, rt.error("Notifications are not allowed"));
  rt.finish_delivery(0, nullptr);
  // Here an error without a description is logged as "unknown error", while a null error, as in
  // the call above, means delivered.
  rt.finish_delivery(2, rt.error(std::nullopt));
  EXPECT_EQ(take_log(), (Lines{"[send] delivery ERROR: Notifications are not allowed", "[send] delivered OK",
                               "[send] delivery ERROR: unknown error"}));
}

TEST_F(MacNotifications, InFrontANotificationIsShownAsABannerInTheListWithSoundAndNoBadge) {
  relay_->setup();
  take_log();
  // 30 is sound 2 + alert 4 + list 8 + banner 16; the badge bit, 1, stays off.
  EXPECT_THAT(rt.present("vl_0"), ElementsAre(30u));
  // With false no options come back, yet the delegate still runs and logs the same line.
  EXPECT_THAT(rt.present("vl_1", false), IsEmpty());
  EXPECT_EQ(take_log(), (Lines{"[delegate] will_present called — showing banner",
                               "[delegate] will_present called — showing banner"}));
}

TEST_F(MacNotifications, AClickOpensTheRememberedLinkOnceAndAlwaysCompletes) {
  relay_->setup();
  relay_->send("One", "", "https://web.test/app/1");
  // The send itself accepts this link and remembers it; the refusal comes only at the click.
  relay_->send("Two", "", "-a Calculator");  // would be read as an option by the opener
  take_log();

  // The result counts completions: 1 even for clicks that open nothing, because the system waits
  // for its handler to be called. Only the last call, made with false, gives 0.
  EXPECT_EQ(rt.respond("vl_0"), 1);
  EXPECT_EQ(rt.respond("vl_0"), 1);        // a second response opens nothing
  EXPECT_EQ(rt.respond("vl_77"), 1);       // not from this run
  EXPECT_EQ(rt.respond("vl_1"), 1);        // refused by the shared opener checks
  EXPECT_EQ(rt.respond(std::nullopt), 1);  // no identifier to read
  EXPECT_EQ(rt.respond("vl_0", false), 0);
  // Six responses lead to a single opener call with one argument, the link itself.
  EXPECT_EQ(opened_, (std::vector<std::vector<std::string>>{{"https://web.test/app/1"}}));
  // Six responses give six "called" lines but five "clicked" lines, since the one without an
  // identifier stops after the first. The second vl_0 click has no opening line because the link
  // was used up by the first.
  EXPECT_EQ(take_log(), (Lines{"[delegate] did_receive_response called", "[delegate] notification clicked: vl_0",
                               "[delegate] opening URL: https://web.test/app/1",
                               "[delegate] did_receive_response called", "[delegate] notification clicked: vl_0",
                               "[delegate] did_receive_response called", "[delegate] notification clicked: vl_77",
                               "[delegate] did_receive_response called", "[delegate] notification clicked: vl_1",
                               "[delegate] not opening URL (the link would be read as an option): -a Calculator",
                               "[delegate] did_receive_response called", "[delegate] did_receive_response called",
                               "[delegate] notification clicked: vl_0"}));
  // Links open with /usr/bin/open itself, never looked up on the PATH.
  EXPECT_EQ(platform::system_opener().program, "/usr/bin/open");
  EXPECT_EQ(platform::system_opener().search, platform::SearchPath::No);
}

}  // namespace
}  // namespace vl::objc::testing
